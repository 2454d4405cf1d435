// The soft token on Windows: CreateFile with CREATE_NEW, FlushFileBuffers and MoveFileEx.
// Paths are in the ANSI code page, as the C library's file functions take them.
#include "platform.h"

#include <windows.h>

#include <openssl/rand.h>

#include <cstdio>

namespace softtoken {

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

bool isAbsolutePath(const std::string& path) {
  if (!path.empty() && isPathSeparator(path[0])) return true;
  return path.size() >= 3 && path[1] == ':' && isPathSeparator(path[2]);
}

bool pathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool makeDir(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  // A drive ("C:") or a folder already there.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

std::string writeTempFile(const std::string& dir, const std::vector<unsigned char>& data) {
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char r[6];
    if (RAND_bytes(r, sizeof r) != 1) return "";
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    const std::string name = dir + "\\.tmp-" + std::to_string(GetCurrentProcessId()) + "-" + suffix;
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return "";
    }
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      const DWORD chunk = data.size() - done > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size() - done);
      if (!WriteFile(file, data.data() + done, chunk, &n, nullptr) || n == 0) break;
      done += n;
    }
    bool ok = done == data.size() && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (!ok) {
      DeleteFileA(name.c_str());
      return "";
    }
    return name;
  }
  return "";
}

bool placeNewFile(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  *taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
  return false;
}

bool removeFile(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

void prepareEngineSearch() {
  // OpenSSL looks in OPENSSL_ENGINES, else in the folder fixed when it was built, which is
  // not on this machine: the engine ships beside this module.
  if (GetEnvironmentVariableW(L"OPENSSL_ENGINES", nullptr, 0) != 0) return;
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&prepareEngineSearch), &self))
    return;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  std::wstring folder(path, n);
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  SetEnvironmentVariableW(L"OPENSSL_ENGINES", folder.substr(0, slash + 1).c_str());
}

} // namespace softtoken
