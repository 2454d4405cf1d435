// Base64 (RFC 4648 alphabet, "=" padding): the line-broken file with armour lines, the
// one-line text for JSON answers, and the decoder of line-structured text.
#include "b64/b64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "logger/logger.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One group of 1 to 3 bytes as 4 characters ("=" for the missing bytes).
void encodeGroup(const unsigned char* in, int n, char* out) {
    unsigned b0 = in[0], b1 = n > 1 ? in[1] : 0, b2 = n > 2 ? in[2] : 0;
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = n > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out[3] = n > 2 ? kAlphabet[b2 & 0x3F] : '=';
}

// Appends the Base64 of `len` bytes to `out`; with `groupsPerLine` > 0 every line of that
// many groups, and the last one, ends with "\r\n".
void encodeTo(const unsigned char* data, size_t len, size_t groupsPerLine, std::string* out) {
    size_t groups = (len + 2) / 3;
    size_t lines = groupsPerLine ? (groups + groupsPerLine - 1) / groupsPerLine : 0;
    size_t start = out->size();
    out->resize(start + groups * 4 + lines * 2);
    char* p = &(*out)[start];
    size_t onLine = 0;
    for (size_t i = 0; i < len; i += 3) {
        encodeGroup(data + i, len - i >= 3 ? 3 : int(len - i), p);
        p += 4;
        if (groupsPerLine && ++onLine == groupsPerLine) {
            *p++ = '\r';
            *p++ = '\n';
            onLine = 0;
        }
    }
    if (groupsPerLine && onLine) {
        *p++ = '\r';
        *p++ = '\n';
    }
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

int encode_base64(const unsigned char* data, int dataLen, const char* path, int lineLen,
                  const char* header, const char* footer) {
    std::unique_ptr<FILE, FileCloser> file(path ? fopen(path, "wb") : nullptr);
    if (!file) {
        // In JSON mode standard output belongs to the JSON answer.
        if (log_buf_get())
            LOG(LOG_ERROR, "Failed to create csr file.");
        else
            fputs("Failed to create csr file.", stdout);
        return -1;
    }
    int rc = encode_base64_to(data, dataLen, file.get(), lineLen, header, footer);
    // Data still buffered can fail to reach the disk only at close.
    if (fclose(file.release()) != 0) rc = -2;
    return rc;
}

int encode_base64_to(const unsigned char* data, int dataLen, FILE* file, int lineLen, const char* header,
                     const char* footer) {
    size_t groupsPerLine = lineLen < 4 ? 1 : size_t(lineLen / 4);
    size_t len = data && dataLen > 0 ? size_t(dataLen) : 0;

    // The text is made and written in slices of whole lines, so a large signature does
    // not need a second copy of itself in memory.
    const size_t sliceBytes = groupsPerLine * 3 * ((size_t(1) << 20) / (groupsPerLine * 3) + 1);
    std::string text;
    bool failed = false;
    if (header && fputs(header, file) == EOF) failed = true;
    for (size_t off = 0; off < len; off += sliceBytes) {
        text.clear();
        encodeTo(data + off, len - off < sliceBytes ? len - off : sliceBytes, groupsPerLine, &text);
        if (fwrite(text.data(), 1, text.size(), file) != text.size()) failed = true;
    }
    if (footer && fputs(footer, file) == EOF) failed = true;
    return failed ? -2 : 0;
}

int Base64EncodeWithBegEndH(const unsigned char* data, int dataLen, const char* header,
                            const char* footer, std::string* out) {
    out->clear();
    if (header) out->append(header);
    if (data && dataLen > 0) encodeTo(data, size_t(dataLen), 0, out);
    if (footer) out->append(footer);
    return 0;
}

int Base64Decode(const char* text, std::vector<unsigned char>* out, int* outLen) {
    size_t textLen = text ? strlen(text) : 0;
    // Room for every byte the text can decode to, whatever it holds: never less than
    // what the filter can hand back.
    size_t room = textLen / 4 * 3 + 3;
    out->assign(room + 1, 0);
    size_t got = 0;
    if (textLen && textLen <= size_t(INT_MAX)) {
        std::unique_ptr<BIO, decltype(&BIO_free_all)> chain(BIO_new(BIO_f_base64()), BIO_free_all);
        BIO* mem = BIO_new_mem_buf(text, int(textLen));
        if (chain && mem) {
            BIO_push(chain.get(), mem);
            int n;
            while (got < room && (n = BIO_read(chain.get(), out->data() + got, int(room - got))) > 0)
                got += size_t(n);
        } else {
            BIO_free(mem);
        }
    }
    out->resize(got + 1);
    (*out)[got] = 0;
    if (outLen) *outLen = int(got);
    return 0;
}
