// The Windows side of the platform layer: LoadLibrary, the console's _kbhit/_getch, Sleep,
// GetTickCount, code pages through MultiByteToWideChar/WideCharToMultiByte, CreateFileW,
// MoveFileExW and LockFileEx, and the GNU getopt the option parser expects (the C runtime's
// stops at the first non-option).
#include "platform/platform.h"

#include "platform/gnu_getopt.h"

#include "common/text.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

// The option parser uses the C library's getopt names; these take the place of the mingw
// runtime's (which the linker then leaves out).
extern "C" {
int optind = 1;
int opterr = 1;
int optopt = '?';
char* optarg = nullptr;

int getopt(int argc, char* const* argv, const char* optstring) {
    static GnuGetoptState state;
    state.optind = optind;
    state.opterr = opterr;
    const int c = gnuGetopt(state, argc, argv, optstring);
    optind = state.optind;
    optarg = state.optarg;
    optopt = state.optopt;
    return c;
}
}

namespace {

// One UTF-8 sequence at `in` (`left` bytes): its code point and length in bytes, or false.
// With `loneSurrogates` the three bytes of a surrogate (U+D800 to U+DFFF) count as one too:
// the program's form of system names, which may hold a lone surrogate.
bool utf8DecodeOne(const unsigned char* in, size_t left, char32_t& cp, size_t& used, bool loneSurrogates) {
    unsigned long code = 0;
    used = utf8Decode(in, left, &code);
    if (used == 0 && loneSurrogates && left >= 3 && in[0] == 0xED && (in[1] & 0xE0) == 0xA0 &&
        (in[2] & 0xC0) == 0x80) {
        code = 0xD000 | (static_cast<unsigned long>(in[1] & 0x3F) << 6) | (in[2] & 0x3F);
        used = 3;
    }
    cp = static_cast<char32_t>(code);
    return used != 0;
}

// Writes a code point (a surrogate too) as UTF-8 into `out` (room for 4 bytes); its length.
size_t utf8EncodeOne(char32_t cp, unsigned char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    } else if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// A system text (UTF-16) in the program's form: UTF-8, where a lone surrogate, which a file
// name may hold, is written as its own three bytes (the WTF-8 form), so that every name the
// system has reaches the program and goes back unchanged. Such a name is not valid UTF-8.
// The text goes into `out` sized once beforehand (at most three bytes per unit), so that it is
// written in place and no part of it is left behind in memory given up on the way (a PIN).
void narrowTextInto(const wchar_t* wide, size_t n, std::string* out) {
    out->clear();
    out->reserve(3 * n);
    for (size_t i = 0; i < n; ++i) {
        char32_t cp = static_cast<unsigned short>(wide[i]);
        const char32_t next = i + 1 < n ? static_cast<unsigned short>(wide[i + 1]) : 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        unsigned char bytes[4];
        out->append(reinterpret_cast<const char*>(bytes), utf8EncodeOne(cp, bytes));
    }
}

std::string narrowText(const wchar_t* wide, size_t n) {
    std::string out;
    narrowTextInto(wide, n, &out);
    return out;
}

// The program's form back to UTF-16: UTF-8 with lone surrogates allowed. False when the bytes
// are not in that form.
bool wideText(const char* text, size_t n, std::wstring* wide) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    wide->clear();
    for (size_t i = 0; i < n;) {
        char32_t cp;
        size_t used;
        if (!utf8DecodeOne(p + i, n - i, cp, used, true)) return false;
        if (cp >= 0x10000) {
            *wide += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            *wide += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            *wide += static_cast<wchar_t>(cp);
        }
        i += used;
    }
    return true;
}

// Names and texts are UTF-8 in the program (see platformStartup); the system takes UTF-16.
// A name in no such form names no file (the empty name opens nothing).
std::wstring wideName(const char* path) {
    std::wstring wide;
    if (!path || !wideText(path, std::strlen(path), &wide)) return L"";
    return wide;
}

std::string lastLoadError;

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// The folder of the running program, with its trailing backslash; empty when unknown.
std::wstring programFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"";
        if (n < path.size()) {
            std::wstring full(path.data(), n);
            const size_t slash = full.find_last_of(L"\\/");
            return slash == std::wstring::npos ? L"" : full.substr(0, slash + 1);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

void platformStartup(int* argc, char*** argv) {
    // The arguments again, from the wide command line, in UTF-8; kept for the whole run.
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        // Each word is converted straight into its place and never copied or moved afterwards, so
        // that wiping an argument (the PIN) in place leaves no copy of it behind.
        words.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const size_t n = std::wcslen(wide[i]);
            words.emplace_back();
            narrowTextInto(wide[i], n, &words.back());
            SecureZeroMemory(wide[i], n * sizeof(wchar_t));
        }
        LocalFree(wide);
        for (std::string& word : words) pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
        if (argc && argv && count > 0) {
            *argc = count;
            *argv = pointers.data();
        }
    }
    // The program writes its own "\r\n" and binary files go through stdout in some modes:
    // no stream may translate line ends.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // OpenSSL looks for the GOST engine (gost.dll) in OPENSSL_ENGINES, else in the folder
    // fixed when it was built, which does not exist here: the engine ships beside the program.
    if (GetEnvironmentVariableW(L"OPENSSL_ENGINES", nullptr, 0) == 0) {
        std::wstring folder = programFolder();
        if (!folder.empty()) SetEnvironmentVariableW(L"OPENSSL_ENGINES", folder.c_str());
    }
}

ModuleHandle platformModuleLoad(const char* name) {
    if (!name || !*name) {
        lastLoadError = "no module name";
        return nullptr;
    }
    // The name is used as given; only its separators become the ones LoadLibrary expects.
    std::string path(name);
    for (char& ch : path)
        if (ch == '/') ch = '\\';
    // A module named with a folder finds its own DLLs (OpenSSL's) in that folder.
    const bool hasFolder = path.find('\\') != std::string::npos || path.find(':') != std::string::npos;
    // Only a file may be named there: a device or a pipe ("\\.\...") would be waited on.
    if (hasFolder) {
        const DWORD attributes = GetFileAttributesW(wideName(path.c_str()).c_str());
        const bool device = path.rfind("\\\\.\\", 0) == 0;
        if (device || attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
            lastLoadError = std::string(name) + ": not a regular file";
            return nullptr;
        }
    }
    HMODULE module = LoadLibraryExW(wideName(path.c_str()).c_str(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!module) lastLoadError = std::string(name) + ": " + systemMessage(GetLastError());
    return reinterpret_cast<ModuleHandle>(module);
}

const char* platformModuleError() { return lastLoadError.c_str(); }

void* platformModuleSymbol(ModuleHandle module, const char* name) {
    if (!module || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void platformModuleUnload(ModuleHandle module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

// _getch reads console keys without echo already; nothing to switch.
ConsoleRawMode::ConsoleRawMode() {}
ConsoleRawMode::~ConsoleRawMode() {}

namespace {

bool stdinIsConsole() { return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR; }

}  // namespace

int platformKeyWaiting() {
    // Redirected input (a pipe or a file) is read byte by byte; a read returns at its end.
    if (!stdinIsConsole()) return 1;
    return _kbhit() ? 1 : 0;
}

int platformReadKey() {
    if (!stdinIsConsole()) {
        unsigned char c = 0;
        DWORD n = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) || n != 1) return KEY_CLOSED;
        return c;
    }
    const int c = _getch();
    // Arrow and function keys come as a prefix and a second code: neither is a character.
    if (c == 0 || c == 0xE0) {
        _getch();
        return KEY_NONE;
    }
    return c;
}

void platformSleepMs(unsigned milliseconds) { Sleep(milliseconds); }

uint32_t platformTickMs() { return GetTickCount(); }

// Character sets. UTF-8 and the UTF-16 forms are coded here (as the GNU iconv reads and
// writes them: "utf-16" takes a byte-order mark, else little-endian, and writes one);
// every other set is a Windows code page, named "cpNNN" or "windows-NNNN".
namespace {

enum class Charset { NONE, UTF8, UTF16, UTF16LE, UTF16BE, CODEPAGE };

struct Encoding {
    Charset set = Charset::NONE;
    UINT codePage = 0;
};

bool equalsIgnoringCase(const char* a, const char* b) { return _stricmp(a, b) == 0; }

// The digits after `prefix` (ignoring case) as a number; 0 when the name is not of that form.
UINT numberAfter(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (_strnicmp(name, prefix, n) != 0 || !name[n]) return 0;
    UINT value = 0;
    for (const char* p = name + n; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || value > 100000) return 0;
        value = value * 10 + static_cast<UINT>(*p - '0');
    }
    return value;
}

Encoding encodingOf(const char* name) {
    Encoding e;
    if (!name) return e;
    if (equalsIgnoringCase(name, "utf-8") || equalsIgnoringCase(name, "utf8")) {
        e.set = Charset::UTF8;
    } else if (equalsIgnoringCase(name, "utf-16") || equalsIgnoringCase(name, "utf16")) {
        e.set = Charset::UTF16;
    } else if (equalsIgnoringCase(name, "utf-16le") || equalsIgnoringCase(name, "utf16le")) {
        e.set = Charset::UTF16LE;
    } else if (equalsIgnoringCase(name, "utf-16be") || equalsIgnoringCase(name, "utf16be")) {
        e.set = Charset::UTF16BE;
    } else {
        UINT cp = numberAfter(name, "cp");
        if (!cp) cp = numberAfter(name, "windows-");
        if (cp == CP_UTF8) {
            e.set = Charset::UTF8;
        } else if (cp == 1200 || cp == 1201) {
            e.set = cp == 1200 ? Charset::UTF16LE : Charset::UTF16BE;
        } else if (cp && IsValidCodePage(cp)) {
            e.set = Charset::CODEPAGE;
            e.codePage = cp;
        }
    }
    return e;
}

// Reads one character at `in` (`left` bytes): its code point and length in bytes, or false
// at an invalid or incomplete sequence.
bool decodeOne(const Encoding& e, const unsigned char* in, size_t left, char32_t& cp, size_t& used) {
    switch (e.set) {
    case Charset::UTF8: return utf8DecodeOne(in, left, cp, used, false);
    case Charset::UTF16LE:
    case Charset::UTF16BE: {
        const bool big = e.set == Charset::UTF16BE;
        auto unit = [&](size_t at) -> char32_t {
            return big ? (in[at] << 8 | in[at + 1]) : (in[at + 1] << 8 | in[at]);
        };
        if (left < 2) return false;
        const char32_t first = unit(0);
        if (first >= 0xDC00 && first <= 0xDFFF) return false;
        if (first < 0xD800 || first > 0xDBFF) {
            cp = first;
            used = 2;
            return true;
        }
        if (left < 4) return false;
        const char32_t second = unit(2);
        if (second < 0xDC00 || second > 0xDFFF) return false;
        cp = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        used = 4;
        return true;
    }
    case Charset::CODEPAGE: {
        used = IsDBCSLeadByteEx(e.codePage, in[0]) ? 2 : 1;
        if (left < used) return false;
        wchar_t w[2];
        const int n = MultiByteToWideChar(e.codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(in),
                                          static_cast<int>(used), w, 2);
        if (n == 1) {
            cp = w[0];
            return true;
        }
        if (n == 2 && w[0] >= 0xD800 && w[0] <= 0xDBFF) {
            cp = 0x10000 + ((w[0] - 0xD800) << 10) + (w[1] - 0xDC00);
            return true;
        }
        return false;
    }
    default: return false;
    }
}

// Writes one code point into `out` (room for 8 bytes); its length, or 0 when the set has
// no character for it.
size_t encodeOne(const Encoding& e, char32_t cp, unsigned char* out) {
    wchar_t w[2];
    int units = 1;
    if (cp >= 0x10000) {
        w[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
        w[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        units = 2;
    } else {
        w[0] = static_cast<wchar_t>(cp);
    }
    switch (e.set) {
    case Charset::UTF8: return utf8EncodeOne(cp, out);
    case Charset::UTF16:
    case Charset::UTF16LE:
    case Charset::UTF16BE: {
        const bool big = e.set == Charset::UTF16BE;
        for (int i = 0; i < units; ++i) {
            const unsigned hi = static_cast<unsigned>(w[i]) >> 8, lo = static_cast<unsigned>(w[i]) & 0xFF;
            out[2 * i] = static_cast<unsigned char>(big ? hi : lo);
            out[2 * i + 1] = static_cast<unsigned char>(big ? lo : hi);
        }
        return static_cast<size_t>(2 * units);
    }
    case Charset::CODEPAGE: {
        BOOL usedDefault = FALSE;
        int n = WideCharToMultiByte(e.codePage, WC_NO_BEST_FIT_CHARS, w, units, reinterpret_cast<char*>(out), 8,
                                    nullptr, &usedDefault);
        // Some code pages take neither the flag nor the default-character report.
        if (n == 0 && GetLastError() == ERROR_INVALID_FLAGS)
            n = WideCharToMultiByte(e.codePage, 0, w, units, reinterpret_cast<char*>(out), 8, nullptr, nullptr);
        return n > 0 && !usedDefault ? static_cast<size_t>(n) : 0;
    }
    default: return 0;
    }
}

}  // namespace

bool platformCharsetKnown(const char* name) { return encodingOf(name).set != Charset::NONE; }

int platformConvert(const char* src, size_t length, const char* fromCode, char* dst, size_t dstSize,
                    const char* toCode) {
    Encoding from = encodingOf(fromCode);
    const Encoding to = encodingOf(toCode);
    if (from.set == Charset::NONE || to.set == Charset::NONE || dstSize == 0) return -3;
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    size_t inLeft = length;
    auto* out = reinterpret_cast<unsigned char*>(dst);
    size_t outLeft = dstSize - 1;  // one byte stays for the terminator
    if (from.set == Charset::UTF16) {
        // A byte-order mark decides the order and is not part of the text.
        from.set = Charset::UTF16LE;
        if (inLeft >= 2 && ((in[0] == 0xFE && in[1] == 0xFF) || (in[0] == 0xFF && in[1] == 0xFE))) {
            if (in[0] == 0xFE) from.set = Charset::UTF16BE;
            in += 2;
            inLeft -= 2;
        }
    }
    bool markPending = to.set == Charset::UTF16;
    // Stops at an invalid or incomplete sequence, a character the target lacks, or a full buffer.
    while (inLeft > 0) {
        char32_t cp = 0;
        size_t used = 0;
        if (!decodeOne(from, in, inLeft, cp, used)) break;
        unsigned char bytes[10];
        size_t n = 0;
        if (markPending) {
            bytes[n++] = 0xFF;
            bytes[n++] = 0xFE;
        }
        const size_t encoded = encodeOne(to, cp, bytes + n);
        if (encoded == 0 || n + encoded > outLeft) break;
        n += encoded;
        markPending = false;
        std::memcpy(out, bytes, n);
        out += n;
        outLeft -= n;
        in += used;
        inLeft -= used;
    }
    *out = '\0';
    return 0;
}

// Files, by UTF-8 name through the wide forms of the calls (as OpenSSL and libzip take
// names on Windows).
namespace {

void setErrnoFrom(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    default: errno = EIO; break;
    }
}

// A C stream over a file handle; the handle is closed (and a new file removed) on failure.
FILE* streamOf(HANDLE handle, int flags, const char* mode, const std::wstring& removeOnFailure) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    } else if (FILE* file = _fdopen(fd, mode)) {
        return file;
    } else {
        _close(fd);
    }
    if (!removeOnFailure.empty()) DeleteFileW(removeOnFailure.c_str());
    errno = EIO;
    return nullptr;
}

}  // namespace

int platformFileKind(const char* path) {
    if (!path) return FILE_KIND_OTHER;
    const std::wstring name = wideName(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        setErrnoFrom(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FILE_KIND_NONE : FILE_KIND_OTHER;
    }
    // A folder, a symbolic link or junction, or a device.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return FILE_KIND_OTHER;
    // Device names such as "NUL" or "COM1" report plain attributes; their handle tells.
    HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FILE_KIND_OTHER;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_DISK ? FILE_KIND_REGULAR : FILE_KIND_OTHER;
}

FILE* platformFileCreateNew(const char* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    const std::wstring name = wideName(path);
    // CREATE_NEW fails when anything, a link included, has the name; the handle is not inherited.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFrom(GetLastError());
        return nullptr;
    }
    return streamOf(handle, _O_WRONLY, "wb", name);
}

int platformRenameOverRegular(const char* from, const char* to) {
    if (!from || !to) return RENAME_FAILED;
    // What is at the destination is examined first, as on other systems.
    if (platformFileKind(to) == FILE_KIND_OTHER) return RENAME_NOT_REGULAR;
    return MoveFileExW(wideName(from).c_str(), wideName(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? RENAME_DONE
                                                                                                  : RENAME_FAILED;
}

int platformFileRemove(const char* path) { return path && DeleteFileW(wideName(path).c_str()) ? 0 : -1; }

FILE* platformFileOpenRegular(const char* path) {
    if (!path) {
        errno = EINVAL;
        return nullptr;
    }
    // A pipe without a server fails at once; a folder cannot be opened this way.
    HANDLE handle = CreateFileW(wideName(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFrom(GetLastError());
        return nullptr;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        errno = EINVAL;
        return nullptr;
    }
    return streamOf(handle, _O_RDONLY, "rb", L"");
}

bool platformDirList(const char* dir, std::vector<std::string>* names) {
    names->clear();
    std::string pattern = dir && *dir ? dir : ".";
    if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wideName((pattern + "*").c_str()).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::string name = narrowText(found.cFileName, std::wcslen(found.cFileName));
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

std::string platformNameFromText(const std::string& text) {
    std::wstring wide;
    if (wideText(text.data(), text.size(), &wide)) return text;
    // Not UTF-8: text in the system's ANSI code page, as Notepad saves "ANSI" text.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return text;
    wide.assign(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return narrowText(wide.data(), wide.size());
}

unsigned long platformProcessId() { return GetCurrentProcessId(); }

bool platformProcessExists(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;  // access denied: it exists
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

namespace {

volatile PlatformSignalHandler interruptHandler = nullptr;
HANDLE interruptTimer = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    PlatformSignalHandler handler = interruptHandler;
    if (!handler) return FALSE;
    switch (event) {
    case CTRL_C_EVENT: handler(SIGINT); break;
    case CTRL_BREAK_EVENT: handler(SIGBREAK); break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: handler(SIGTERM); break;
    default: return FALSE;
    }
    // The handler ends the process, at once or once the run closed its token (or its timer
    // ran out); returning would let the system end it at once after a console close.
    Sleep(INFINITE);
    return TRUE;
}

VOID CALLBACK onTimer(PVOID, BOOLEAN) {
    if (PlatformSignalHandler handler = interruptHandler) handler(PLATFORM_SIGNAL_TIMER);
}

}  // namespace

void platformInterruptHandlerSet(PlatformSignalHandler handler) {
    interruptHandler = handler;
    SetConsoleCtrlHandler(onConsoleEvent, handler ? TRUE : FALSE);
}

void platformInterruptTimerSet(unsigned ms) {
    if (interruptTimer) {
        DeleteTimerQueueTimer(nullptr, interruptTimer, nullptr);
        interruptTimer = nullptr;
    }
    if (ms) CreateTimerQueueTimer(&interruptTimer, nullptr, onTimer, nullptr, ms, 0, WT_EXECUTEONLYONCE);
}

void platformExitBySignal(int) {
    // What the console gives a program that Ctrl-C ends.
    TerminateProcess(GetCurrentProcess(), 0xC000013AU);
    ExitProcess(0xC000013AU);
}

void platformRemoveByPrefix(const char* dir, const char* prefix, size_t suffixLength) {
    std::string folder = dir && *dir ? dir : ".";
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    const size_t prefixLength = strlen(prefix);
    std::vector<std::string> names;
    if (!platformDirList(folder.c_str(), &names)) return;
    for (const std::string& name : names) {
        if (name.size() != prefixLength + suffixLength || name.compare(0, prefixLength, prefix) != 0) continue;
        const std::string path = folder + name;
        if (platformFileKind(path.c_str()) == FILE_KIND_REGULAR) DeleteFileW(wideName(path.c_str()).c_str());
    }
}

std::string platformUserRuntimeDir() {
    // The user's own temporary folder (in the profile): other accounts cannot write there.
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return "";
    return narrowText(folder, n);
}

PlatformLock platformLockAcquire(const char* key, unsigned waitMs) {
    const std::string folder = platformUserRuntimeDir();
    if (folder.empty()) return PLATFORM_NO_LOCK;
    std::string name = folder + "tavrin-";
    for (const char* p = key ? key : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        name += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
    }
    name += ".lock";
    HANDLE handle = CreateFileW(wideName(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return PLATFORM_NO_LOCK;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return PLATFORM_NO_LOCK;
    }
    const unsigned stepMs = 20;
    for (unsigned waited = 0;; waited += stepMs) {
        OVERLAPPED at{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return reinterpret_cast<PlatformLock>(handle);
        if (GetLastError() != ERROR_LOCK_VIOLATION || waited >= waitMs) break;
        Sleep(stepMs);
    }
    CloseHandle(handle);
    return PLATFORM_NO_LOCK;
}

void platformLockRelease(PlatformLock lock) {
    if (lock == PLATFORM_NO_LOCK) return;
    HANDLE handle = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED at{};
    UnlockFileEx(handle, 0, 1, 0, &at);
    CloseHandle(handle);
}

// The soft token's stores: CreateFile with CREATE_NEW, FlushFileBuffers and MoveFileEx.

bool platformIsPathSeparator(char c) { return c == '/' || c == '\\'; }

bool platformPathIsAbsolute(const std::string& path) {
    if (!path.empty() && platformIsPathSeparator(path[0])) return true;
    return path.size() >= 3 && path[1] == ':' && platformIsPathSeparator(path[2]);
}

bool platformPathExists(const std::string& path) { return GetFileAttributesW(wideName(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool platformDirMake(const std::string& path) {
    if (CreateDirectoryW(wideName(path.c_str()).c_str(), nullptr)) return true;
    // A drive ("C:") or a folder already there.
    const DWORD attributes = GetFileAttributesW(wideName(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string platformTempFileWrite(const std::string& dir, const std::vector<unsigned char>& data) {
    // CREATE_NEW never takes over a name in use: the name only has to differ between tries and
    // between processes.
    static unsigned counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "%lx-%llx-%x", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long long>(GetTickCount64()), counter++);
        const std::string name = dir + "\\.tmp-" + std::to_string(GetCurrentProcessId()) + "-" + suffix;
        HANDLE file = CreateFileW(wideName(name.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
            DeleteFileW(wideName(name.c_str()).c_str());
            return "";
        }
        return name;
    }
    return "";
}

bool platformFilePlaceNew(const std::string& from, const std::string& to, bool* taken) {
    *taken = false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (MoveFileExW(wideName(from.c_str()).c_str(), wideName(to.c_str()).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    *taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return false;
}

void platformEnginesBesideModule() {
    // OpenSSL looks in OPENSSL_ENGINES, else in the folder fixed when it was built, which is
    // not on this machine: the engine ships beside this module.
    if (GetEnvironmentVariableW(L"OPENSSL_ENGINES", nullptr, 0) != 0) return;
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                    reinterpret_cast<LPCWSTR>(&platformEnginesBesideModule), &self))
        return;
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring folder(path, n);
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return;
    SetEnvironmentVariableW(L"OPENSSL_ENGINES", folder.substr(0, slash + 1).c_str());
}

