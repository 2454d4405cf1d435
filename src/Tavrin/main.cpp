// The front end: reads the command line, chooses the run's one command, opens the token
// around it and answers as text or JSON.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Tavrin/cert_list.h"
#include "Tavrin/config.h"
#include "Tavrin/maintenance.h"
#include "Tavrin/options.h"
#include "Tavrin/sign_file.h"
#include "Tavrin/sign_string.h"
#include "csr/csr.h"
#include "csr/request_values.h"
#include "logger/logger.h"
#include "token/objects.h"

namespace {

int runList(token_t* token, const CommandLine& line) {
    const int opened = tokenInit(token, ENTER_PASS_NO, line.findSlot);
    if (opened != 0) {
        // Closing also here finalises the module before the process ends.
        tokenDestroy(token);
        return jsonOutputError(Config.jsonOut, opened, Config.cmd);
    }
    if (Config.jsonOut == 0) {
        printf("\r\n\r\nList of Certificate:");
        fflush(stdout);
    }
    tokenCertificateList(token, Config.codePageOut, Config.jsonOut, Config.cmd);
    return tokenDestroy(token);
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
    if (openForJsonCommand(token, line) != 0) return 0;
    std::string* alias = defaultAlias.empty() ? nullptr : &defaultAlias.front();
    tokenStrToSign(token, alias, line.noVerif, &Config, Config.cmd);  // writes its own JSON answer
    return tokenDestroy(token);
}

int runRequest(token_t* token, const CommandLine& line) {
    // The values are read and checked before the token is touched.
    if (const int r = mainRequestValuesSet(line.reqFile, line.reqAttrs, line.commonName))
        return jsonOutputError(Config.jsonOut, r, Config.cmd);
    if (openForJsonCommand(token, line) != 0) return 0;
    const int result = mainGenerateCSR(&Config);  // writes its own JSON answer on success
    tokenDestroy(token);
    if (result != 0) jsonOutputError(Config.jsonOut, result, Config.cmd);
    return 0;
}

int runUpload(token_t* token, const CommandLine& line) {
    if (openForJsonCommand(token, line) != 0) return 0;
    const int result = mainCertificateUserWrite(&Config, line.uploadText);
    tokenDestroy(token);
    return jsonOutputError(Config.jsonOut, result, Config.cmd);
}

int runDelete(token_t* token, const CommandLine& line) {
    if (openForJsonCommand(token, line) != 0) return 0;
    std::vector<ObjectInfo_t> objects;
    int result = 0;
    if (tokenArrayObjectsGet(Config.token, &objects) >= 1)
        result = mainAliasDeleteAuto(Config.token, &objects, Config.force);
    tokenDestroy(token);
    return jsonOutputError(Config.jsonOut, result, Config.cmd);
}

int runSign(token_t* token, const CommandLine& line) {
    SignOptions options;
    options.inputFile = line.inputFile;
    options.findSlot = line.findSlot;
    options.noVerif = line.noVerif;
    options.noZip = line.noZip;
    options.noEnc = line.noEnc;
    options.certFile = fileCert;
    mainSignFile(token, defaultAlias, options);  // opens and closes the token itself
    defaultAlias.clear();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
    if (parseOptions(argc, argv, &token, &line) != 0) return 0;  // the alias list was refused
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
    if (!line.inputFile && optind < argc) line.inputFile = argv[optind];
    // Checked before JSON mode can start: like any command-line error the message goes to
    // standard error ("-uploadcert" without a text raises the JSON level and leaves signing).
    const bool signChosen = line.signCount && !line.listCount && !line.strSignCount && !line.requestCount &&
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

    if (line.listCount) return runList(&token, line);
    if (line.strSignCount) return runStringSign(&token, line);
    if (line.requestCount) return runRequest(&token, line);
    if (line.uploadText) return runUpload(&token, line);
    if (Config.deleteCount) return runDelete(&token, line);
    if (line.signCount) return runSign(&token, line);
    defaultAlias.clear();
    return 0;
}
