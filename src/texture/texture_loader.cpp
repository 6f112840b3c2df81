// The texture loader: workers make textures ready (decode, options, every level) without GL;
// poll uploads them in the order they were added, a band of rows at a time, on the
// thread that owns the context.
//
// One mutex guards the requests. A worker takes the oldest request nobody has begun, as
// long as few enough are decoded ahead of the uploads; poll takes the oldest request
// that is not done, when it is ready.
#include <spotlights/texture.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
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

enum class Stage { QUEUED, DECODING, READY, UPLOADING, DONE };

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
    std::unique_ptr<TextureWork> work;
    uint64_t held = 0;                 // what the work holds
    std::string reason;
    TextureRequest result;
    // Where the upload stands: the texture, and the next level and row to send.
    GLuint texture = 0;
    uint32_t face = 0, level = 0, row = 0;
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
    size_t doneCount = 0;
    bool stopping = false;
    std::vector<std::thread> workers;
    GLuint pbo = 0;

    void work_loop();
    Request* next_for_worker();
    void finish_request(Request& r, int state);
    bool upload_step(Request& r);
    void discard_upload(Request& r);
    uint32_t poll(double budgetMs);
};

Request* State::next_for_worker()
{
    if (ahead >= aheadLimit || aheadBytes >= AHEAD_BYTES) return nullptr;
    for (size_t i = front; i < requests.size(); ++i) {
        Request& r = *requests[i];
        if (r.stage == Stage::QUEUED && !r.cancelled) return &r;
    }
    return nullptr;
}

void State::work_loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        Request* r = nullptr;
        wake.wait(lock, [&] { return stopping || (r = next_for_worker()) != nullptr; });
        if (stopping) return;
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
            for (uint32_t f = 0; f < work->faces; ++f) {
                for (uint32_t l = 0; l < work->levels[f].count; ++l) r->held += work->levels[f].levels[l].bytes;
            }
            aheadBytes += r->held;
            r->work = std::move(work);
        }
        std::vector<unsigned char>().swap(r->bytes);
        readied.notify_all();
    }
}

void State::finish_request(Request& r, int state)
{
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

    // The band's bytes, staged in the unpack buffer where there is one.
    auto stage = [&](const unsigned char* bytes, size_t size) -> const void* {
        if (!pbo) return bytes;
        driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
        driver.BufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(size), nullptr, GL_STREAM_DRAW);
        void* mapped = driver.MapBuffer(GL_PIXEL_UNPACK_BUFFER, GL_WRITE_ONLY);
        if (!mapped) {
            driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            return bytes;
        }
        std::memcpy(mapped, bytes, size);
        driver.UnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
        return nullptr;  // offset 0 in the buffer
    };
    auto unstage = [&] {
        if (pbo) driver.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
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
            if (r.row == 0) {
                // Storage first, with no buffer bound, then the rows band by band.
                gl.TexImage2D(target, l, GLint(t.internalFormat), GLsizei(level.width),
                              GLsizei(level.height), 0, t.pixelFormat, t.pixelType, nullptr);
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
    if (++r.level < t.count) return false;
    r.level = 0;
    return ++r.face >= work.faces;
}

} // namespace

TextureLoader* texture_loader_create(unsigned threads)
{
    State* s = new State;
    s->haveDriver = current_driver(s->driver, s->driverReason);
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    s->aheadLimit = 16 * size_t(threads);
    for (unsigned i = 0; i < threads; ++i) s->workers.emplace_back([s] { s->work_loop(); });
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
        }
        if (s.pbo) s.driver.DeleteBuffers(1, &s.pbo);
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
    bool saved = false;
    SavedState callerState;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        while (s.front < s.requests.size() && s.requests[s.front]->stage == Stage::DONE) ++s.front;
        if (s.front == s.requests.size()) break;
        Request& r = *s.requests[s.front];
        if (r.stage == Stage::DECODING && r.cancelled) break;  // its worker drops it
        if (r.stage != Stage::READY && r.stage != Stage::UPLOADING) break;
        if (r.cancelled) {
            s.finish_request(r, TEXTURE_REQUEST_CANCELLED);
            continue;
        }
        if (!r.work) {
            s.finish_request(r, TEXTURE_REQUEST_FAILED);
            ++finished;
            continue;
        }
        // Every call sends a band at least, so that any budget makes progress.
        if (saved && Clock::now() - start >= budget) break;
        // The upload itself runs unlocked: workers go on meanwhile, and only this
        // thread touches a request being uploaded.
        r.stage = Stage::UPLOADING;
        lock.unlock();
        if (!saved) {
            consume_errors(s.driver);
            callerState = save_and_clear(s.driver);
            if (s.driver.pbo && !s.pbo) s.driver.GenBuffers(1, &s.pbo);
            saved = true;
        }
        bool failed = false, complete = false;
        if (!r.begun) {
            failed = !create_texture(s.driver, *r.work, r.options, r.texture, r.reason);
            r.begun = !failed;
        } else {
            s.driver.BindTexture(r.work->target, r.texture);
        }
        while (!failed && !complete) {
            complete = s.upload_step(r);
            if (!complete && Clock::now() - start >= budget) break;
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
            const Stage stage = s.requests[s.front]->stage;
            return stage == Stage::READY || stage == Stage::DONE || stage == Stage::UPLOADING;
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
