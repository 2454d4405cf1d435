// What the soft token does differently on each system: its file primitives, path rules,
// the export attribute of its entry points and where OpenSSL finds the GOST engine.
#pragma once
#include <string>
#include <vector>

#if defined(_WIN32)
#define SOFTTOKEN_EXPORT extern "C" __declspec(dllexport)
#else
#define SOFTTOKEN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace softtoken {

bool isPathSeparator(char c);
bool isAbsolutePath(const std::string& path);
bool pathExists(const std::string& path);
// Creates the directory, or finds it there already.
bool makeDir(const std::string& path);
// The names in a directory (without "." and ".."); empty when it cannot be read.
std::vector<std::string> listDir(const std::string& path);

// Writes `data` to a fresh temporary file in `dir` and flushes it to disk; its path, or ""
// (no file left behind) on failure.
std::string writeTempFile(const std::string& dir, const std::vector<unsigned char>& data);
// Gives `from` the new name `to` unless `to` exists (then *taken is true and `from` stays).
bool placeNewFile(const std::string& from, const std::string& to, bool* taken);
bool removeFile(const std::string& path);

// Lets OpenSSL find the GOST engine that ships beside the module (Windows); nothing elsewhere.
void prepareEngineSearch();

} // namespace softtoken
