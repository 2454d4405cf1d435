#!/bin/sh
# Placeholder until the demo lands.
echo "demo: nothing to show yet"
