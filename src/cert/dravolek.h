#pragma once

// Judges the first common name of a text report (the issuer's): 0 accepted,
// -1 no common name, -2 not a Dravolek name. The report is cut after that line.
int certCheckDravolek1(char* report, const char* codePage);
