/*
 * Runs a callable on a pthread with a chosen stack size. start() boxes the callable on the heap
 * and hands the raw pointer to run(), which owns and frees it on the new thread. The started_ flag
 * tells join() whether handle_ names a thread that still has to be waited for.
 */
#include "web/http/thread.h"

#include <cstring>
#include <string>

namespace web::http {

namespace {

// pthread attributes, destroyed on every way out.
class ThreadAttr {
public:
    ThreadAttr() { ok_ = ::pthread_attr_init(&attr_) == 0; }
    ~ThreadAttr() {
        if (ok_)
            ::pthread_attr_destroy(&attr_);
    }
    ThreadAttr(const ThreadAttr&) = delete;
    ThreadAttr& operator=(const ThreadAttr&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    bool ok_ = false;
};

} // namespace

void* Thread::run(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

Error Thread::start(size_t stack_size, std::function<void()> fn) {
    if (started_)
        return Error("thread already started");
    ThreadAttr attr;
    if (!attr.ok())
        return Error("pthread_attr_init failed");
    ::pthread_attr_setstacksize(attr.get(), stack_size);
    auto boxed = std::make_unique<std::function<void()>>(std::move(fn));
    const int rc = ::pthread_create(&handle_, attr.get(), &Thread::run, boxed.get());
    // pthread_create returns its error number instead of setting errno, so rc is what strerror
    // must get. On this path boxed still owns the callable and frees it.
    if (rc != 0)
        return Error(std::string("pthread_create: ") + std::strerror(rc), rc);
    boxed.release(); // the thread owns it now
    started_ = true;
    return {};
}

void Thread::join() {
    if (!started_)
        return;
    ::pthread_join(handle_, nullptr);
    // Joining one pthread twice is undefined, so the flag is cleared; it also lets start() be used
    // again.
    started_ = false;
}

} // namespace web::http
