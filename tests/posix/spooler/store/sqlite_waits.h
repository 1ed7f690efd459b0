// SQLite's waits for a lock, made instant and made a place where a test acts. The store waits
// for another connection's write lock for up to 30 s (its busy timeout), and SQLite counts
// that time by the sleeps it asks of its VFS, not by the clock. While an InstantWaits lives,
// the default VFS is one that passes every call on to the one before it but returns from a
// sleep at once, after calling the test back: a lock held for good then fails in no time, and
// the test can commit another connection's work at the very moment the store waits for it.
#ifndef FOLVANE_TESTS_POSIX_SQLITE_WAITS_H
#define FOLVANE_TESTS_POSIX_SQLITE_WAITS_H

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

class InstantWaits {
public:
    // onWait is called at each of SQLite's sleeps; none when not given. Connections that are
    // to wait instantly must be opened after this and closed before it ends.
    explicit InstantWaits(std::function<void()> onWait = nullptr) : onWait_(std::move(onWait))
    {
        previous_ = sqlite3_vfs_find(nullptr);
        if (previous_ == nullptr || current_ != nullptr)
            throw std::logic_error("InstantWaits: no default VFS, or one already in place");
        vfs_ = *previous_; // its pAppData and methods, so that files open as they always do
        vfs_.zName = "folvane-instant-waits";
        vfs_.xSleep = Sleep;
        current_ = this;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~InstantWaits()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(previous_, 1);
        current_ = nullptr;
    }
    InstantWaits(const InstantWaits&) = delete;
    InstantWaits& operator=(const InstantWaits&) = delete;

    // How many times SQLite would have slept.
    int Waits() const { return waits_; }

private:
    static int Sleep(sqlite3_vfs*, int microseconds)
    {
        current_->waits_++;
        if (current_->onWait_)
            current_->onWait_();
        return microseconds;
    }

    static inline InstantWaits* current_ = nullptr;
    sqlite3_vfs vfs_;
    sqlite3_vfs* previous_;
    std::function<void()> onWait_;
    int waits_ = 0;
};

#endif
