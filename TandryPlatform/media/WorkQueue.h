#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

// A FIFO between the capture thread and one encoder thread. Pushing never waits: a full
// queue refuses. Capacity is counted in item weights (frames), and an empty queue takes any
// one item so that an oversized block is not refused forever.
template <class Item>
class WorkQueue {
public:
    explicit WorkQueue(std::size_t capacity) : capacity_(capacity) {}

    bool tryPush(Item item, std::size_t weight)
    {
        std::lock_guard lock(mutex_);
        if (closed_ || (!entries_.empty() && load_ + weight > capacity_))
            return false;
        entries_.push_back({std::move(item), weight});
        load_ += weight;
        ready_.notify_one();
        return true;
    }

    // The next item, waiting for one; nothing once closed and drained, or once aborted.
    std::optional<Item> pop()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return aborted_ || closed_ || !entries_.empty(); });
        if (aborted_ || entries_.empty())
            return std::nullopt;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        load_ -= entry.weight;
        room_.notify_all();
        return std::move(entry.item);
    }

    // Waits until an item of `weight` would be taken (or none will be any more), at most
    // until `until`; false on time out.
    bool waitForRoom(std::size_t weight, std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex_);
        return room_.wait_until(lock, until, [&] { return closed_ || entries_.empty() || load_ + weight <= capacity_; });
    }

    // No more items; the consumer still drains what is queued.
    void close()
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

    // No more items, and what is queued is thrown away.
    void abort()
    {
        std::lock_guard lock(mutex_);
        closed_ = aborted_ = true;
        entries_.clear();
        load_ = 0;
        ready_.notify_all();
        room_.notify_all();
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

    bool aborted() const
    {
        std::lock_guard lock(mutex_);
        return aborted_;
    }

private:
    struct Entry {
        Item item;
        std::size_t weight;
    };
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Entry> entries_;
    std::size_t capacity_;
    std::size_t load_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
};
