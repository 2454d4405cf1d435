// What the unit tests that drive the soft token through its utility share.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

// An environment variable's value, or the empty text.
inline const char* env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// The text quoted for the shell.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A fresh directory with the soft-token configuration path inside it, named by
// SOFTTOKEN_CONF, no faults injected. The directory, or the empty text when it cannot be made.
inline std::string softtokenScratch(std::string* conf) {
    char pattern[] = "/tmp/tavrin-token-XXXXXX";
    if (!mkdtemp(pattern)) return std::string();
    *conf = std::string(pattern) + "/softtoken.conf";
    setenv("SOFTTOKEN_CONF", conf->c_str(), 1);
    unsetenv("SOFTTOKEN_FAULTS");
    return pattern;
}
