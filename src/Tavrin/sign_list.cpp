// -signlist LIST: the files named in LIST, one a line, each signed, zipped and encrypted
// exactly as -sign does it, with one session and one login for all of them. Answers one
// JSON line: "error", "errorStr", "cmd" and "files" ({"file", "error"} in list order).
#include "Tavrin/sign_list.h"
#include "common/file_owner.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"
#include "Tavrin/token_reconnect.h"
#include "common/interrupt.h"
#include "common/text.h"
#include "logger/logger.h"
#include "platform/platform.h"

namespace {

constexpr int LIST_UNREADABLE = -862;  // no list named, or it cannot be read
constexpr int LIST_EMPTY = -864;       // the list names no file
constexpr int LIST_LINE_NUL = -866;    // a line holds a NUL byte: no file name can hold one

// The whole list text from the file, or from standard input for "-". False when unreadable.
bool listRead(const char* listName, std::string* text) {
    FilePtr owned;
    FILE* file = stdin;
    if (strcmp(listName, "-") != 0) {
        owned.reset(platformFileOpenRegular(listName));  // a pipe or device is refused, never waited on
        file = owned.get();
    }
    if (!file) return false;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) text->append(chunk, n);
    return !ferror(file);
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

void answerWrite(int error, const char* cmd, const std::vector<std::string>& names, const std::vector<int>& codes) {
    JsonPtr answer(json_object());
    if (!answer) return;
    if (cmd) json_object_set_new(answer.get(), "cmd", jsonText(cmd));
    json_object_set_new(answer.get(), "error", json_integer(error));
    json_t* files = json_array();
    for (size_t i = 0; files && i < names.size(); ++i) {
        json_t* entry = json_object();
        json_object_set_new(entry, "file", jsonText(names[i]));
        json_object_set_new(entry, "error", json_integer(codes[i]));
        json_array_append_new(files, entry);
    }
    json_object_set_new(answer.get(), "files", files);
    jsonAnswerWrite(answer.get());  // adds "errorStr"
}

}  // namespace

std::vector<std::string> signListParse(const std::string& text) {
    std::vector<std::string> names;
    // A list saved by a Windows editor as "UTF-8" starts with a byte order mark.
    static const char BOM[] = "\xEF\xBB\xBF";
    size_t start = text.compare(0, 3, BOM) == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!blank(line)) names.push_back(line);
        start = end + 1;
    }
    return names;
}

int mainSignList(token_t* token, const char* listName, std::vector<std::string>& aliases,
                 const SignOptions& options, const char* cmd) {
    std::vector<std::string> names;
    std::vector<int> codes;
    int error = 0;
    std::string text;
    if (!listName || !*listName) {
        LOG_AS(LOG_ERROR, "main", "Error: no list of files to sign.");
        error = LIST_UNREADABLE;
    } else if (!listRead(listName, &text)) {
        LOG_AS(LOG_ERROR, "main", "Error: can't read the list of files %s", listName);
        error = LIST_UNREADABLE;
    } else if ((names = signListParse(text)).empty()) {
        LOG_AS(LOG_ERROR, "main", "Error: the list of files %s names no file.", listName);
        error = LIST_EMPTY;
    } else if ((error = tokenInit(token, ENTER_PASS_YES, options.findSlot)) != 0) {
        LOG_AS(LOG_ERROR, "main", "Error(%i): tokenInit()", error);
        codes.assign(names.size(), error);  // nothing was signed
    } else {
        SignerCache signers;  // each alias's certificate found and checked once for the whole list
        SignOptions batch = options;
        batch.signers = &signers;
        int gone = 0;  // the token went away and did not come back: the rest is not tried
        for (const std::string& name : names) {
            if (interruptRequested()) break;  // the token is closed and the run ends
            // The system would take the name only up to the NUL: another file than the line says.
            int rc = gone;
            if (rc == 0 && name.find('\0') != std::string::npos) {
                rc = LIST_LINE_NUL;
                LOG_AS(LOG_ERROR, "main", "Error: the list line \"%s\" holds a NUL byte: no file name can.",
                       textShow(name, 256).c_str());
            }
            const std::string path = platformNameFromText(name);
            if (rc == 0) rc = signInputCheck(path.c_str(), aliases.size());
            if (rc == 0) rc = signFileChain(token, path.c_str(), aliases, batch);
            if (rc != 0 && !gone && tokenSessionLost(token)) {
                // A token reset in the middle of a batch: the same token, a new session and
                // login, and this file once more (its failed attempt left no file).
                signers.byAlias.clear();  // object handles of the old session mean nothing now
                rc = gone = tokenReconnect(token, TOKEN_RETURN_WAIT_MS);
                if (rc == 0) rc = signFileChain(token, path.c_str(), aliases, batch);
            }
            if (rc != 0) LOG_AS(LOG_ERROR, "main", "Error(%i): %s", rc, textShow(name, 256).c_str());
            codes.push_back(rc);
            if (error == 0) error = rc;
        }
    }
    if (error != 0) LOG_AS(LOG_ERROR, "main", "Program %s [Version: %s]", PROGRAM_NAME, PROGRAM_VERSION);
    tokenDestroy(token);
    answerWrite(error, cmd, names, codes);
    return error;
}
