// The front end: reads the command line, chooses the run's one command, opens the token
// around it and answers as text or JSON.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Tavrin/aliases.h"
#include "Tavrin/cert_list.h"
#include "Tavrin/config.h"
#include "Tavrin/json_answer.h"
#include "Tavrin/maintenance.h"
#include "Tavrin/options.h"
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_list.h"
#include "Tavrin/sign_string.h"
#include "Tavrin/token_list.h"
#include "csr/csr.h"
#include "csr/request_values.h"
#include "logger/logger.h"
#include "platform/platform.h"
#include "req/arr_req.h"
#include "token/objects.h"

namespace {

int runList(token_t* token, const CommandLine& line) {
    const int opened = tokenInit(token, ENTER_PASS_NO, line.findSlot);
    if (opened != 0) {
        // Closing also here finalises the module before the process ends.
        tokenDestroy(token);
        jsonOutputError(Config.jsonOut, opened, Config.cmd);
        return opened;
    }
    if (Config.jsonOut == 0) {
        printf("\r\n\r\nList of Certificate:");
        fflush(stdout);
    }
    const int result = tokenCertificateList(token, Config.codePageOut, Config.jsonOut, Config.cmd);
    tokenDestroy(token);
    return result;
}

// Opens the token with login for a command that answers in JSON; on failure closes it
// and reports the failure. 0 when the command may run.
int openForJsonCommand(token_t* token, const CommandLine& line) {
    const int opened = tokenInit(token, ENTER_PASS_YES, line.findSlot);
    if (opened != 0) {
        tokenDestroy(token);
        jsonOutputError(Config.jsonOut, opened, Config.cmd);
    }
    return opened;
}

int runStringSign(token_t* token, const CommandLine& line) {
    if (const int opened = openForJsonCommand(token, line)) return opened;
    std::string* alias = defaultAlias.empty() ? nullptr : &defaultAlias.front();
    const int result = tokenStrToSign(token, alias, line.noVerif, &Config, Config.cmd);  // writes its own answer
    tokenDestroy(token);
    return result;
}

int runRequest(token_t* token, const CommandLine& line) {
    // The values are read and checked before the token is touched.
    if (const int r = mainRequestValuesSet(line.reqFile, line.reqAttrs, line.commonName)) {
        jsonOutputError(Config.jsonOut, r, Config.cmd);
        return r;
    }
    if (const int opened = openForJsonCommand(token, line)) return opened;
    const int result = mainGenerateCSR(&Config);  // writes its own JSON answer on success
    tokenDestroy(token);
    if (result != 0) jsonOutputError(Config.jsonOut, result, Config.cmd);
    return result;
}

int runUpload(token_t* token, const CommandLine& line) {
    if (const int opened = openForJsonCommand(token, line)) return opened;
    const int result = mainCertificateUserWrite(&Config, line.uploadText);
    tokenDestroy(token);
    jsonOutputError(Config.jsonOut, result, Config.cmd);
    return result;
}

int runDelete(token_t* token, const CommandLine& line) {
    if (const int opened = openForJsonCommand(token, line)) return opened;
    std::vector<ObjectInfo_t> objects;
    // A search that failed is no empty token: nothing was deleted, and the answer says so.
    int result = tokenArrayObjectsGet(Config.token, &objects);
    if (result >= 1) result = mainAliasDeleteAuto(Config.token, &objects, Config.force);
    tokenDestroy(token);
    jsonOutputError(Config.jsonOut, result, Config.cmd);
    return result;
}

SignOptions signOptions(const CommandLine& line) {
    SignOptions options;
    options.inputFile = line.inputFile;
    options.findSlot = line.findSlot;
    options.noVerif = line.noVerif;
    options.noZip = line.noZip;
    options.noEnc = line.noEnc;
    options.certFile = fileCert;
    return options;
}

int runSign(token_t* token, const CommandLine& line) {
    mainSignFile(token, defaultAlias, signOptions(line));  // opens and closes the token itself
    defaultAlias.clear();
    return 0;
}

int runSignList(token_t* token, const CommandLine& line) {
    // Opens and closes the token itself and writes its own JSON answer.
    const int result = mainSignList(token, line.signList, defaultAlias, signOptions(line), Config.cmd);
    defaultAlias.clear();
    return result;
}

// Runs the one command the command line chose; its result.
int runCommand(token_t* token, const CommandLine& line) {
    if (line.tokenListCount) return mainTokenList(token, Config.cmd);  // writes its own JSON answer
    if (line.listCount) return runList(token, line);
    if (line.strSignCount) return runStringSign(token, line);
    if (line.requestCount) return runRequest(token, line);
    if (line.uploadText) return runUpload(token, line);
    if (Config.deleteCount) return runDelete(token, line);
    if (line.signListCount) return runSignList(token, line);
    if (line.signCount) return runSign(token, line);
    defaultAlias.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platformStartup(&argc, &argv);
    token_t token;  // zero-filled by its member initialisers
    token.libName = DEFAULT_LIB_NAME;
    token.codePage = Config.codePageOut;  // later changes of codePageOut reach the token
    Config.token = &token;
    strcpy(Config.codePageOut, "cp866");
    Config.templateNum = 12;

    verbose = verbosityPreScan(argc, argv);
    if (verbose > 3) {
        LOG(LOG_TRACE, "\r\n#Params: ");
        for (const std::string& param : paramsForLog(argc, argv)) LOG(LOG_TRACE, "%s ", param.c_str());
    }

    verbose = 0;
    CommandLine line;
    parseOptions(argc, argv, &token, &line);
    pinFromEnvironment(&line);
    if (reportCommandLineError(line)) return 1;
    if (argc < 2) {
        LOG(LOG_ERROR, "Program required parameter: %s -h for usage", PROGRAM_NAME);
        return 0;
    }
    if (line.helpCount) {
        fprintf(stderr, "\r\n%s", usage_str);
        return 0;
    }
    // Checked before JSON mode can start: like any command-line error the message goes to
    // standard error ("-uploadcert" without a text raises the JSON level and leaves signing).
    const bool signChosen = line.signCount && !line.signListCount && !line.tokenListCount && !line.listCount && !line.strSignCount && !line.requestCount &&
                            !line.uploadText && !Config.deleteCount;
    if (signChosen && line.inputFile && !inputFileFits(line.inputFile, defaultAlias.size())) {
        LOG(LOG_ERROR, "Input file name is too long: with its suffixes it must fit in %d bytes.", PATH_SIZE);
        return 1;
    }
    if (verbose) {
        LOG(LOG_ERROR, "Verbose: %u", static_cast<unsigned>(verbose));
        if (Config.jsonOut) log_buf_init(0, LOG_INFO_FULL);
    } else if (Config.jsonOut) {
        log_buf_init(0, LOG_INFO_MESSAGE);
    }
    // JSON text is UTF-8: -co chooses the code page of text output only.
    if (Config.jsonOut) strcpy(Config.codePageOut, "utf-8");

    int result = 0;
    if (line.aliasRefusal) {
        // The refused alias list ends the run; in JSON mode its answer says why.
        result = aliasesRefusalReport();
        defaultAlias.clear();
    } else {
        result = runCommand(&token, line);
    }
    // Whatever happened, a JSON run answers with exactly one line.
    if (Config.jsonOut && !jsonAnswerWritten()) jsonOutputError(Config.jsonOut, result ? result : -1, Config.cmd);
    return 0;
}
