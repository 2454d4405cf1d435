#!/bin/sh
# Placeholder until the test PKI lands.
mkdir -p "$1"
