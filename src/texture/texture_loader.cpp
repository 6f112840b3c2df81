// The texture loader: workers make textures ready (decode, options, every level) without GL;
// poll uploads them in the order they were added, a band of rows at a time, on the
// thread that owns the context.
//
// One mutex guards the requests. The first worker takes the oldest request nobody has
// begun, so that the uploads have work from the start; the others read the headers of the
// requests near the front, then take the costliest: a large file taken in its turn would
// hold back every upload behind it. Workers decode only while few enough requests are
// decoded ahead of the uploads. Poll takes the oldest request that is not done, when it
// is ready.
//
// Where the driver has unpack buffers, poll maps one for each decoded request behind the
// one it uploads, and a worker copies the request's levels into it, so that the uploads
// cost the poll the driver's own copy alone. A request poll reaches before a worker took
// its copy goes up as before, band by band through one shared buffer.
#include <spotlights/texture.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spotlights/image.h>
#include "texture/driver.h"
#include "texture/texture_work.h"

namespace {

constexpr size_t BAND_BYTES = 256 * 1024;
// Decoded textures waiting for their turn hold at most this much, besides the ones
// being decoded, so that small files can be decoded far ahead of a large one.
constexpr uint64_t AHEAD_BYTES = uint64_t(256) << 20;
// The requests' own buffers, in use and kept for reuse, hold at most this much. Drivers
// that clear new storage make a new buffer cost as much as the copy it saves; one that
// was uploaded from is mapped again.
constexpr uint64_t STAGED_BYTES = uint64_t(64) << 20;

enum class Stage { QUEUED, DECODING, READY, UPLOADING, DONE };
// A decoded request's own unpack buffer: mapped for a worker to fill (WANTED), being
// filled, filled, or unmapped after its filling and ready for the upload.
enum class Copy { NONE, WANTED, COPYING, COPIED, UNMAPPED };

struct Request {
    uint32_t id = 0;
    std::string path;                  // a file, or
    std::vector<unsigned char> bytes;  // a file's bytes
    bool memory = false;
    TextureOptions options;
    uint32_t maxSide = 0;              // the adding thread's limits
    uint64_t maxBytes = 0;
    Stage stage = Stage::QUEUED;
    bool cancelled = false;
    bool probing = false, probed = false;
    uint64_t cost = 0;                 // what the decode reads and writes, from the header
    Copy copy = Copy::NONE;
    bool unstaged = false;             // its buffer would not map: no second try
    GLuint buffer = 0;
    unsigned char* mapped = nullptr;
    uint64_t staged = 0;               // the buffer's size
    std::unique_ptr<TextureWork> work;
    uint64_t held = 0;                 // what the work holds
    std::string reason;
    TextureRequest result;
    // Where the upload stands: the texture, and the next level and row to send.
    GLuint texture = 0;
    uint32_t face = 0, level = 0, row = 0;
    bool made = false;                 // the level's storage, before its bands
    bool begun = false;
};

using Clock = std::chrono::steady_clock;

// What a TextureLoader handle points at; the public type is never defined.
struct State {
    ContextGl driver;
    bool haveDriver = false;
    std::string driverReason;
    mutable std::mutex mutex;
    std::condition_variable wake;      // for workers: a request, or the end
    std::condition_variable readied;   // for finish: a request decoded
    std::vector<std::unique_ptr<Request>> requests;
    size_t front = 0;                  // the oldest request not done
    size_t ahead = 0;                  // requests decoding or ready, not yet uploaded
    size_t aheadLimit = 2;
    uint64_t aheadBytes = 0;           // what the ready ones hold
    uint64_t stagedBytes = 0;          // what the requests' own buffers hold, kept ones too
    struct Kept {
        GLuint name;
        uint64_t size;
    };
    std::vector<Kept> kept;            // buffers uploaded from, to map again
    size_t doneCount = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    GLuint pbo = 0;

    void work_loop(bool inOrder);
    Request* next_for_worker(bool inOrder, bool& probe);
    Request* next_copy();
    Request* next_to_stage(size_t from) const;
    void stage_ahead(std::unique_lock<std::mutex>& lock, const std::function<bool()>& spent);
    GLuint buffer_for(uint64_t bytes, bool allocate, uint64_t& size);
    void drop_buffer(Request& r);
    void finish_request(Request& r, int state);
    bool upload_step(Request& r);
    bool storage_next(const Request& r) const;
    void discard_upload(Request& r);
    uint32_t poll(double budgetMs);
};

// The bytes a request's decode reads and writes, by its header; the file's size alone
// for blocks, which are copied as they are, and for a header that does not read.
uint64_t decode_cost(const Request& r)
{
    uint64_t fileBytes = 0;
    uint32_t width = 0, height = 0, components = 0, format = 0;
    int result = IMAGE_UNSUPPORTED;
    if (r.memory) {
        fileBytes = r.bytes.size();
        result = image_info_memory(r.bytes.data(), r.bytes.size(), width, height, components, format);
    } else {
        struct stat st;
        if (stat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        fileBytes = uint64_t(st.st_size);
        result = image_info(r.path.c_str(), width, height, components, format);
    }
    if (result != IMAGE_OK || image_kind(format) != IMAGE_PLAIN) return fileBytes;
    return fileBytes + uint64_t(width) * height * components;
}

// A buffer mapped for a worker to fill, the oldest first: the uploads wait for it.
Request* State::next_copy()
{
    for (size_t i = front; i < requests.size(); ++i) {
        Request& r = *requests[i];
        if (r.copy == Copy::WANTED && !r.cancelled) return &r;
        if (r.stage == Stage::QUEUED) break;  // none past the decoded ones
    }
    return nullptr;
}

// Every level of a work, face by face, one after the other: the layout of its buffer.
uint64_t work_bytes(const TextureWork& work)
{
    uint64_t bytes = 0;
    for (uint32_t f = 0; f < work.faces; ++f) {
        for (uint32_t l = 0; l < work.levels[f].count; ++l) bytes += work.levels[f].levels[l].bytes;
    }
    return bytes;
}

uint64_t level_offset(const TextureWork& work, uint32_t face, uint32_t level)
{
    uint64_t at = 0;
    for (uint32_t f = 0; f <= face; ++f) {
        for (uint32_t l = 0; l < (f == face ? level : work.levels[f].count); ++l) at += work.levels[f].levels[l].bytes;
    }
    return at;
}

void copy_levels(const TextureWork& work, unsigned char* to)
{
    for (uint32_t f = 0; f < work.faces; ++f) {
        for (uint32_t l = 0; l < work.levels[f].count; ++l) {
            const PreparedLevel& level = work.levels[f].levels[l];
            std::memcpy(to, level.texels, level.bytes);
            to += level.bytes;
        }
    }
}

// A request for a worker: the oldest not begun, or one whose header to read (`probe`),
// or the costliest to decode of those read, among as many past the front as may be
// decoded ahead.
Request* State::next_for_worker(bool inOrder, bool& probe)
{
    probe = false;
    const bool full = ahead >= aheadLimit || aheadBytes >= AHEAD_BYTES;
    const size_t end = requests.size() - front > aheadLimit ? front + aheadLimit : requests.size();
    Request* best = nullptr;
    for (size_t i = front; i < end && !full; ++i) {
        Request& r = *requests[i];
        if (r.stage != Stage::QUEUED || r.cancelled) continue;
        // A header being read: the costliest is known once it is.
        if (r.probing) return nullptr;
        if (inOrder) return &r;
        if (!r.probed) {
            probe = true;
            return &r;
        }
        if (!best || r.cost > best->cost) best = &r;
    }
    if (full && front < requests.size()) {
        // The next upload itself is never held back by the ones decoded ahead of it.
        Request& r = *requests[front];
        if (r.stage == Stage::QUEUED && !r.cancelled && !r.probing) best = &r;
    }
    return best;
}

void State::work_loop(bool inOrder)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        Request* r = nullptr;
        bool probe = false;
        bool copy = false;
        wake.wait(lock, [&] {
            if (stopping) return true;
            r = next_copy();
            copy = r != nullptr;
            return copy || (r = next_for_worker(inOrder, probe)) != nullptr;
        });
        if (stopping) return;
        if (copy) {
            // Only poll's thread unmaps or deletes the buffer, and not while it is filled.
            r->copy = Copy::COPYING;
            lock.unlock();
            copy_levels(*r->work, r->mapped);
            lock.lock();
            r->copy = Copy::COPIED;
            readied.notify_all();
            continue;
        }
        if (probe) {
            r->probing = true;
            lock.unlock();
            const uint64_t cost = decode_cost(*r);
            lock.lock();
            r->cost = cost;
            r->probing = false;
            r->probed = true;
            wake.notify_all();
            continue;
        }
        r->stage = Stage::DECODING;
        ++ahead;
        lock.unlock();

        // The limits of the thread that added the request, on this thread.
        image_set_limits(r->maxSide, r->maxBytes);
        std::unique_ptr<TextureWork> work(new TextureWork);
        std::string reason;
        bool ready = haveDriver;
        if (!ready) {
            reason = driverReason;
        } else {
            TextureSource source;
            if (r->memory) {
                source.data = r->bytes.data();
                source.size = r->bytes.size();
            } else {
                source.path = r->path.c_str();
            }
            ready = make_ready(driver, r->options, &source, 1, *work, reason);
        }

        lock.lock();
        r->reason = reason;
        r->stage = Stage::READY;
        if (ready) {
            r->held = work_bytes(*work);
            aheadBytes += r->held;
            r->work = std::move(work);
        }
        std::vector<unsigned char>().swap(r->bytes);
        readied.notify_all();
    }
}

void State::drop_buffer(Request& r)
{
    if (!r.buffer) return;
    if (r.copy == Copy::UNMAPPED) {
        kept.push_back({r.buffer, r.staged});
    } else {
        driver.DeleteBuffers(1, &r.buffer);  // unmapped with it
        stagedBytes -= r.staged;
    }
    r.buffer = 0;
    r.mapped = nullptr;
    r.copy = Copy::NONE;
    r.staged = 0;
}

// A buffer of `bytes` at least, bound: the smallest kept one that holds them, else a new
// one (when `allocate`) while the buffers stay within their bytes, kept ones deleted to
// make room. 0 when there is none.
GLuint State::buffer_for(uint64_t bytes, bool allocate, uint64_t& size)
{
    size_t best = kept.size();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].size >= bytes && (best == kept.size() || kept[i].size < kept[best].size)) best = i;
    }
    if (best < kept.size()) {
        const Kept k = kept[best];
        kept.erase(kept.begin() + ptrdiff_t(best));
        size = k.size;
        driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, k.name);
        return k.name;
    }
    if (!allocate) return 0;
    while (stagedBytes + bytes > STAGED_BYTES && !kept.empty()) {
        driver.DeleteBuffers(1, &kept.back().name);
        stagedBytes -= kept.back().size;
        kept.pop_back();
    }
    if (stagedBytes + bytes > STAGED_BYTES) return 0;
    GLuint name = 0;
    driver.GenBuffers(1, &name);
    driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, name);
    driver.BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_DRAW);
    stagedBytes += bytes;
    size = bytes;
    return name;
}

// The first decoded request from `from` on that has no buffer of its own, before any
// not decoded yet; null when there is none (or no unpack buffers).
Request* State::next_to_stage(size_t from) const
{
    if (!driver.pbo) return nullptr;
    for (size_t i = from; i < requests.size(); ++i) {
        Request& r = *requests[i];
        if (r.stage == Stage::QUEUED) break;
        if (r.stage == Stage::READY && !r.cancelled && r.work && r.copy == Copy::NONE && !r.unstaged &&
            work_bytes(*r.work) != 0) {
            return &r;
        }
    }
    return nullptr;
}

// Maps a buffer for each decoded request behind the front that has none, while they
// hold little enough and, for new buffers, until `spent` says so; workers fill them.
// With the caller's state saved and the lock held, which it lets go for the driver's
// calls.
void State::stage_ahead(std::unique_lock<std::mutex>& lock, const std::function<bool()>& spent)
{
    for (Request* next = next_to_stage(front + 1); next; next = next_to_stage(size_t(next->id))) {
        Request& r = *next;
        const uint64_t bytes = work_bytes(*r.work);
        // Only this thread changes a ready request's buffer and the kept ones; workers
        // look at `copy` alone.
        lock.unlock();
        uint64_t size = 0;
        const GLuint buffer = buffer_for(bytes, !spent(), size);
        void* mapped = buffer ? driver.MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY) : nullptr;
        driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        if (buffer && !mapped) {
            driver.DeleteBuffers(1, &buffer);
            stagedBytes -= size;
        }
        lock.lock();
        if (!buffer) break;
        if (!mapped) {
            r.unstaged = true;
            continue;
        }
        r.buffer = buffer;
        r.mapped = static_cast<unsigned char*>(mapped);
        r.staged = size;
        r.copy = Copy::WANTED;
        wake.notify_one();
    }
}

void State::finish_request(Request& r, int state)
{
    drop_buffer(r);
    r.stage = Stage::DONE;
    r.work.reset();
    aheadBytes -= r.held;
    r.held = 0;
    r.result.state = state;
    r.result.texture = state == TEXTURE_REQUEST_LOADED ? r.texture : 0;
    r.result.reason = r.reason.c_str();
    ++doneCount;
    if (ahead) --ahead;
    wake.notify_all();
}

void State::discard_upload(Request& r)
{
    if (r.begun && !r.options.texture) driver.DeleteTextures(1, &r.texture);
    r.texture = 0;
}

// Sends the next band of the request's levels. True when every level is up.
bool State::upload_step(Request& r)
{
    const TextureWork& work = *r.work;
    const TextureUploadGl& gl = driver.upload;
    const PreparedTexture& t = work.levels[r.face];
    const PreparedLevel& level = t.levels[r.level];
    const GLenum target = work.cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + r.face) : work.target;
    const GLint l = GLint(r.level);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);

    // The band's bytes: in the request's own buffer, filled already, or staged in the
    // shared unpack buffer where there is one.
    const uint64_t levelAt = r.copy == Copy::UNMAPPED ? level_offset(work, r.face, r.level) : 0;
    auto stage = [&](const unsigned char* bytes, size_t size) -> const void* {
        if (r.copy == Copy::UNMAPPED) {
            driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, r.buffer);
            return reinterpret_cast<const void*>(uintptr_t(levelAt + uint64_t(bytes - level.texels)));
        }
        if (!pbo) return bytes;
        driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
        driver.BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
        void* mapped = driver.MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        if (!mapped) {
            driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            return bytes;
        }
        std::memcpy(mapped, bytes, size);
        if (driver.UnmapBuffer(GL_PIXEL_UNPACK_BUFFER) != GL_TRUE) {
            // Its contents were lost while mapped: the band goes up from memory.
            driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            return bytes;
        }
        return nullptr;  // offset 0 in the buffer
    };
    auto unstage = [&] {
        if (pbo || r.copy == Copy::UNMAPPED) driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    };

    if (t.compressed) {
        const void* at = stage(level.texels, level.bytes);
        gl.CompressedTexImage2D(target, l, t.internalFormat, GLsizei(level.width),
                                GLsizei(level.height), 0, GLsizei(level.bytes), at);
        unstage();
        r.row = level.height;
    } else {
        const size_t rowBytes = level.bytes / level.height;
        if (r.row == 0 && (!driver.TexSubImage2D || level.bytes <= BAND_BYTES)) {
            // The whole level at once.
            const void* at = stage(level.texels, level.bytes);
            gl.TexImage2D(target, l, GLint(t.internalFormat), GLsizei(level.width),
                          GLsizei(level.height), 0, t.pixelFormat, t.pixelType, at);
            unstage();
            r.row = level.height;
        } else {
            if (!r.made) {
                // Storage first, with no buffer bound, then the rows band by band.
                gl.TexImage2D(target, l, GLint(t.internalFormat), GLsizei(level.width),
                              GLsizei(level.height), 0, t.pixelFormat, t.pixelType, nullptr);
                r.made = true;
                return false;
            }
            uint32_t rows = uint32_t(BAND_BYTES / rowBytes);
            if (rows == 0) rows = 1;
            if (rows > level.height - r.row) rows = level.height - r.row;
            const void* at = stage(level.texels + size_t(r.row) * rowBytes, size_t(rows) * rowBytes);
            driver.TexSubImage2D(target, l, 0, GLint(r.row), GLsizei(level.width), GLsizei(rows),
                                 t.pixelFormat, t.pixelType, at);
            unstage();
            r.row += rows;
        }
    }
    if (r.row < level.height) return false;
    r.row = 0;
    r.made = false;
    if (++r.level < t.count) return false;
    r.level = 0;
    return ++r.face >= work.faces;
}

// Whether the request's next step makes a level's storage alone: a step of its own, as
// long as a band, or far longer where the driver clears the storage.
bool State::storage_next(const Request& r) const
{
    const PreparedTexture& t = r.work->levels[r.face];
    return !t.compressed && driver.TexSubImage2D && r.row == 0 && !r.made &&
           t.levels[r.level].bytes > BAND_BYTES;
}

} // namespace

TextureLoader* texture_loader_create(unsigned threads)
{
    State* s = new State;
    s->haveDriver = current_driver(s->driver, s->driverReason);
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    s->aheadLimit = 16 * size_t(threads);
    for (unsigned i = 0; i < threads; ++i) s->workers.emplace_back([s, i] { s->work_loop(i == 0); });
    return reinterpret_cast<TextureLoader*>(s);
}

namespace {

State& state_of(TextureLoader* loader) { return *reinterpret_cast<State*>(loader); }
const State& state_of(const TextureLoader* loader) { return *reinterpret_cast<const State*>(loader); }

} // namespace

void texture_loader_destroy(TextureLoader* loader)
{
    if (!loader) return;
    State& s = state_of(loader);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping = true;
        s.wake.notify_all();
    }
    for (std::thread& t : s.workers) t.join();
    if (s.haveDriver) {
        for (auto& r : s.requests) {
            if (r->stage != Stage::DONE) s.discard_upload(*r);
            s.drop_buffer(*r);
        }
        if (s.pbo) s.driver.DeleteBuffers(1, &s.pbo);
        for (const State::Kept& k : s.kept) s.driver.DeleteBuffers(1, &k.name);
    }
    delete &s;
}

namespace {

std::unique_ptr<Request> new_request(uint32_t id, const TextureOptions& options)
{
    std::unique_ptr<Request> r(new Request);
    r->id = id;
    r->options = options;
    r->maxSide = image_max_side();
    r->maxBytes = image_max_bytes();
    return r;
}

} // namespace

uint32_t texture_loader_add_file(TextureLoader* loader, const char* path,
                                 const TextureOptions& options)
{
    State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    std::unique_ptr<Request> r = new_request(uint32_t(s.requests.size() + 1), options);
    r->path = path ? path : "";
    if (!path) {
        r->reason = image_result_name(IMAGE_CANNOT_OPEN);
        r->stage = Stage::READY;  // failed, in its turn
        ++s.ahead;
    }
    s.requests.push_back(std::move(r));
    s.wake.notify_one();
    return uint32_t(s.requests.size());
}

uint32_t texture_loader_add_memory(TextureLoader* loader, const void* data, size_t size,
                                   const TextureOptions& options)
{
    State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    std::unique_ptr<Request> r = new_request(uint32_t(s.requests.size() + 1), options);
    r->memory = true;
    if (data && size) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        r->bytes.assign(bytes, bytes + size);
    }
    s.requests.push_back(std::move(r));
    s.wake.notify_one();
    return uint32_t(s.requests.size());
}

bool texture_loader_cancel(TextureLoader* loader, uint32_t request)
{
    State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (request == 0 || request > s.requests.size()) return false;
    Request& r = *s.requests[request - 1];
    if (r.stage == Stage::DONE || r.cancelled) return false;
    r.cancelled = true;
    // Only poll's thread may delete a texture begun; a decoding worker finishes first.
    if (r.stage == Stage::QUEUED) {
        r.stage = Stage::DONE;
        r.result.state = TEXTURE_REQUEST_CANCELLED;
        ++s.doneCount;
    } else if (r.copy == Copy::COPYING) {
        // A worker fills its buffer: poll drops it once filled, as a decoding one.
    } else if (r.stage == Stage::READY || r.stage == Stage::UPLOADING) {
        if (r.stage == Stage::UPLOADING) s.discard_upload(r);
        r.reason.clear();
        s.finish_request(r, TEXTURE_REQUEST_CANCELLED);
    }
    return true;
}

uint32_t texture_loader_poll(TextureLoader* loader, double budget_ms)
{
    return state_of(loader).poll(budget_ms);
}

uint32_t State::poll(double budgetMs)
{
    State& s = *this;
    const Clock::time_point start = Clock::now();
    const auto budget = std::chrono::duration<double, std::milli>(budgetMs);
    uint32_t finished = 0;
    bool saved = false, banded = false;
    SavedState callerState;
    std::unique_lock<std::mutex> lock(s.mutex);
    auto save = [&] {
        lock.unlock();
        consume_errors(s.driver);
        callerState = save_and_clear(s.driver);
        if (s.driver.pbo && !s.pbo) s.driver.GenBuffers(1, &s.pbo);
        saved = true;
        lock.lock();
    };
    // A new buffer costs about what filling it does: only early in the call.
    auto halfSpent = [&] { return Clock::now() - start >= budget / 2; };
    for (;;) {
        while (s.front < s.requests.size() && s.requests[s.front]->stage == Stage::DONE) ++s.front;
        if (s.front == s.requests.size()) break;
        Request& r = *s.requests[s.front];
        // Not ready (decoding, its decoding dropped, or its buffer being filled): while the
        // uploads wait, the decoded ones behind get their buffers.
        if ((r.stage != Stage::READY && r.stage != Stage::UPLOADING) || r.copy == Copy::COPYING) {
            if (!banded && s.next_to_stage(s.front + 1)) {
                if (!saved) save();
                s.stage_ahead(lock, halfSpent);
            }
            break;
        }
        if (r.cancelled) {
            s.finish_request(r, TEXTURE_REQUEST_CANCELLED);
            continue;
        }
        if (!r.work) {
            s.finish_request(r, TEXTURE_REQUEST_FAILED);
            ++finished;
            continue;
        }
        // Every call sends a band at least, so that any budget makes progress; storage
        // is made only in the budget's first half.
        const auto elapsed = Clock::now() - start;
        if (banded && (elapsed >= budget || (elapsed >= budget / 2 && s.storage_next(r)))) break;
        if (!saved) {
            save();
            continue;  // the requests may have moved on meanwhile
        }
        // Its buffer not taken by a worker yet: the upload goes on without it.
        if (r.copy == Copy::WANTED) s.drop_buffer(r);
        if (r.copy == Copy::COPIED) {
            s.driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, r.buffer);
            const bool kept = s.driver.UnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
            s.driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            r.mapped = nullptr;
            r.copy = Copy::UNMAPPED;
            // Contents lost while mapped: the levels go up from memory.
            if (!kept) s.drop_buffer(r);
        }
        s.stage_ahead(lock, halfSpent);
        // The upload itself runs unlocked: workers go on meanwhile, and only this
        // thread touches a request being uploaded.
        r.stage = Stage::UPLOADING;
        lock.unlock();
        bool failed = false, complete = false;
        if (!r.begun) {
            failed = !create_texture(s.driver, *r.work, r.options, r.texture, r.reason);
            r.begun = !failed;
        } else {
            s.driver.BindTexture(r.work->target, r.texture);
        }
        while (!failed && !complete) {
            banded = banded || !s.storage_next(r);
            complete = s.upload_step(r);
            if (complete || !banded) continue;
            const auto elapsed = Clock::now() - start;
            if (elapsed >= budget || (elapsed >= budget / 2 && s.storage_next(r))) break;
        }
        if (complete) {
            failed = !finish_texture(s.driver, *r.work, r.options, r.texture, &r.result.info, r.reason);
            r.result.info = failed ? TextureInfo() : r.result.info;
        } else if (!failed && s.driver.GetError() != GL_NO_ERROR) {
            s.discard_upload(r);
            r.reason = "the driver reported an error during the upload";
            failed = true;
        }
        lock.lock();
        if (failed) {
            if (r.begun && !complete) s.discard_upload(r);
            s.finish_request(r, TEXTURE_REQUEST_FAILED);
            ++finished;
        } else if (complete) {
            s.finish_request(r, TEXTURE_REQUEST_LOADED);
            ++finished;
        } else {
            break;  // the budget is spent mid-texture
        }
    }
    lock.unlock();
    if (saved) restore(s.driver, callerState);
    return finished;
}

void texture_loader_finish(TextureLoader* loader)
{
    State& s = state_of(loader);
    for (;;) {
        s.poll(1e9);
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.doneCount == s.requests.size()) return;
        s.readied.wait(lock, [&] {
            if (s.front >= s.requests.size()) return true;
            const Request& r = *s.requests[s.front];
            return (r.stage == Stage::READY && r.copy != Copy::COPYING) || r.stage == Stage::DONE ||
                   r.stage == Stage::UPLOADING;
        });
    }
}

uint32_t texture_loader_count(const TextureLoader* loader)
{
    const State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    return uint32_t(s.requests.size());
}

uint32_t texture_loader_done(const TextureLoader* loader)
{
    const State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    return uint32_t(s.doneCount);
}

TextureRequest texture_loader_request(const TextureLoader* loader, uint32_t request)
{
    const State& s = state_of(loader);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (request == 0 || request > s.requests.size()) {
        TextureRequest unknown;
        unknown.state = TEXTURE_REQUEST_FAILED;
        unknown.reason = "no such request";
        return unknown;
    }
    const Request& r = *s.requests[request - 1];
    return r.result;
}
