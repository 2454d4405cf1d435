// The delete command: every key, certificate and data object of the token goes.
#include "Tavrin/maintenance.h"
#include "Tavrin/question.h"
#include "logger/logger.h"

int mainAliasDeleteAuto(token_t* token, std::vector<ObjectInfo_t>* objects, int force) {
    if (!objects) return -1;
    LOG(LOG_TRACE, "\r\n\r\nRemove %s alias [y/n]:", "all");
    const int answer = answerQuestion(force);
    if (answer == KEY_ESC) {
        LOG(LOG_TRACE, "\r\nProcess terminate by user.");
        objects->clear();
        return -1;
    }
    LOG(LOG_TRACE, " %c\r\n", answer);
    if (answer != 'y' && answer != 'Y') {
        objects->clear();
        return 0;
    }
    LOG(LOG_TRACE, "\r\n");
    if (!token || !token->funcList) {
        objects->clear();
        return -2;
    }
    int result = 0;
    for (const ObjectInfo_t& record : *objects) {
        // Every record is walked: an object with an empty CKA_ID has a record of its own.
        LOG(LOG_TRACE, "\r\n%.*s", static_cast<int>(sizeof record.id), record.id);
        for (CK_OBJECT_HANDLE handle : {record.hPubKey, record.hPrivKey, record.hCert, record.hData}) {
            if (!handle) continue;
            const CK_RV rv = token->funcList->C_DestroyObject(token->session, handle);
            if (rv != CKR_OK) {
                PrintError("C_DestroyObject", rv);
                result = -2;
                break;
            }
            LOG(LOG_TRACE, "\r\n\tDestroy Object - ok");
        }
        if (result) break;
    }
    objects->clear();
    return result;
}
