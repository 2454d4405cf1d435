// Parallel deflate of a file for the zip step: libzip's own compression runs on one core and
// is the longest step of signing a large file.
#include "mzip/deflated_source.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "common/aside.h"

namespace {

constexpr size_t kChunk = size_t(4) << 20;   // input bytes a thread compresses at a time
constexpr size_t kWindow = size_t(32) << 10; // deflate's window: the dictionary of the next chunk

using Bytes = std::vector<unsigned char>;

// The error of libzip's source `from`, taken over as this source's own.
void errorTake(zip_error_t* error, zip_source_t* from) {
    const zip_error_t* cause = zip_source_error(from);
    zip_error_set(error, zip_error_code_zip(cause), zip_error_code_system(cause));
}

struct Chunk {
    // Raw deflate, ending on a byte boundary (or the stream's last block). Room for the worst
    // case, not zeroed: only the pages deflate writes are ever taken.
    std::unique_ptr<unsigned char[]> out;
    size_t outLength = 0;
    uLong crc = 0;    // CRC-32 of the chunk's input
    size_t length = 0;
    bool ok = false;
};

// One chunk as a piece of a raw deflate stream: primed with `dictionary` (the input just before
// it), ended with a sync flush so the next piece can follow it, or with the final block. Throws
// nothing (its room is taken with a nothrow new).
Chunk deflateChunk(const Bytes& in, const Bytes& dictionary, int level, bool last) {
    Chunk chunk;
    chunk.length = in.size();
    chunk.crc = crc32(0L, in.data(), uInt(in.size()));
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return chunk;
    bool ok = dictionary.empty() ||
              deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size())) == Z_OK;
    // The bound of the whole piece and a sync flush's few bytes: everything fits in one call.
    const size_t room = size_t(deflateBound(&z, uLong(in.size()))) + 64;
    chunk.out.reset(ok ? new (std::nothrow) unsigned char[room] : nullptr);
    ok = ok && chunk.out;
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = chunk.out.get();
    z.avail_out = uInt(room);
    const int rc = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    chunk.ok = ok && z.avail_in == 0 && z.avail_out > 0 && (last ? rc == Z_STREAM_END : rc == Z_OK);
    chunk.outLength = chunk.ok ? size_t(z.total_out) : 0;
    deflateEnd(&z);
    return chunk;
}

struct DeflatedFile {
    zip_source_t* file = nullptr;  // libzip's own source of the file: reading, time, attributes
    int level = Z_DEFAULT_COMPRESSION;
    zip_uint64_t size = 0;
    zip_error_t error{};

    zip_uint64_t taken = 0;  // input bytes handed to chunks
    bool finalTaken = false;
    Bytes tail;              // the last kWindow bytes taken
    std::deque<std::future<Chunk>> ahead;
    Chunk current;
    size_t served = 0;
    uLong crc = 0;
    zip_uint64_t compressedSize = 0;
    bool done = false;

    ~DeflatedFile() {
        ahead.clear();  // waits for the chunks still being compressed
        zip_source_free(file);
        zip_error_fini(&error);
    }

    // Reads the next chunk and starts its compression. False on a read error.
    bool takeNext() {
        if (finalTaken) return true;
        const size_t length = size_t(std::min<zip_uint64_t>(kChunk, size - taken));
        Bytes in(length);
        size_t got = 0;
        while (got < length) {
            const zip_int64_t n = zip_source_read(file, in.data() + got, length - got);
            if (n <= 0) {  // the file ended early, or failed: an archive of part of it is no result
                if (n < 0) errorTake(&error, file);
                else zip_error_set(&error, ZIP_ER_READ, 0);
                return false;
            }
            got += size_t(n);
        }
        auto dictionary = std::make_shared<const Bytes>(tail);
        if (in.size() >= kWindow) {
            tail.assign(in.end() - kWindow, in.end());
        } else {
            tail.insert(tail.end(), in.begin(), in.end());
            if (tail.size() > kWindow) tail.erase(tail.begin(), tail.end() - kWindow);
        }
        taken += length;
        finalTaken = taken == size;
        auto input = std::make_shared<const Bytes>(std::move(in));
        const int lvl = level;
        const bool last = finalTaken;
        ahead.push_back(asideFor(input->size(), [input, dictionary, lvl, last] {
            return deflateChunk(*input, *dictionary, lvl, last);
        }));
        return true;
    }

    zip_int64_t open() {
        if (zip_source_open(file) < 0) {
            errorTake(&error, file);
            return -1;
        }
        ahead.clear();
        tail.clear();
        current = Chunk();
        taken = served = 0;
        finalTaken = done = false;
        crc = crc32(0L, Z_NULL, 0);
        compressedSize = 0;
        // Enough chunks in flight to keep every core compressing while the archive is written.
        const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
        for (unsigned i = 0; i <= cores; ++i)
            if (!takeNext()) return -1;
        return 0;
    }

    zip_int64_t read(unsigned char* data, zip_uint64_t length) {
        while (served == current.outLength) {
            if (ahead.empty()) {
                done = true;
                return 0;
            }
            current = ahead.front().get();
            ahead.pop_front();
            served = 0;
            if (!current.ok) {
                zip_error_set(&error, ZIP_ER_ZLIB, Z_MEM_ERROR);
                return -1;
            }
            crc = crc32_combine(crc, current.crc, z_off_t(current.length));
            compressedSize += current.outLength;
            if (!takeNext()) return -1;
        }
        const size_t n = size_t(std::min<zip_uint64_t>(length, current.outLength - served));
        memcpy(data, current.out.get() + served, n);
        served += n;
        return zip_int64_t(n);
    }

    zip_int64_t stat(zip_stat_t* st) {
        zip_stat_t fileStat;
        if (zip_source_stat(file, &fileStat) < 0) {
            errorTake(&error, file);
            return -1;
        }
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        if (fileStat.valid & ZIP_STAT_MTIME) {
            st->valid |= ZIP_STAT_MTIME;
            st->mtime = fileStat.mtime;
        }
        st->size = size;
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        if (done) {  // known once the whole stream has been served
            st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
            st->crc = zip_uint32_t(crc);
            st->comp_size = compressedSize;
        }
        return sizeof(*st);
    }

    zip_int64_t call(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: return open();
            case ZIP_SOURCE_READ: return read(static_cast<unsigned char*>(data), length);
            case ZIP_SOURCE_CLOSE:
                ahead.clear();
                current = Chunk();
                return zip_source_close(file) < 0 ? -1 : 0;
            case ZIP_SOURCE_STAT:
                return length < sizeof(zip_stat_t) ? -1 : stat(static_cast<zip_stat_t*>(data));
            case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
                if (length < sizeof(zip_file_attributes_t)) return -1;
                auto* attributes = static_cast<zip_file_attributes_t*>(data);
                if (zip_source_get_file_attributes(file, attributes) < 0) {
                    errorTake(&error, file);
                    return -1;
                }
                return sizeof(*attributes);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error, data, length);
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

zip_int64_t deflatedCall(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    // libzip is C: nothing may be thrown through it.
    try {
        return static_cast<DeflatedFile*>(state)->call(data, length, command);
    } catch (...) {
        zip_error_set(&static_cast<DeflatedFile*>(state)->error, ZIP_ER_MEMORY, 0);
        return -1;
    }
}

}  // namespace

zip_source_t* deflatedFileSource(zip_t* archive, const char* path, int level) {
    zip_source_t* file = zip_source_file(archive, path, 0, -1);
    if (!file) return nullptr;
    zip_stat_t st;
    if (zip_source_stat(file, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) {
        zip_source_free(file);
        return nullptr;
    }
    auto* state = new (std::nothrow) DeflatedFile;
    if (!state) {
        zip_source_free(file);
        return nullptr;
    }
    state->file = file;
    state->level = level;
    state->size = st.size;
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive, deflatedCall, state);
    if (!source) delete state;  // and the file source with it
    return source;
}
