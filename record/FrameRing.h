// A bounded lock-free ring of bytes between exactly one producer (the mixing thread) and one
// consumer (the recording's writer thread). The producer copies a whole period in or nothing at
// all; neither side ever waits, allocates or calls the system.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace record {

class FrameRing {
  public:
    // Capacity is rounded up to a power of two. The memory is allocated and touched here, so the
    // producer never takes a page fault on it.
    explicit FrameRing(std::size_t capacityBytes)
        : capacity_(roundUpToPowerOfTwo(capacityBytes)),
          bytes_(std::make_unique<std::uint8_t[]>(capacity_)) {
        std::memset(bytes_.get(), 0, capacity_);
    }

    std::size_t capacity() const { return capacity_; }

    // Producer side: all of `count` bytes, or false (nothing written) when they do not fit.
    bool push(const void* data, std::size_t count) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (capacity_ - (tail - headCache_) < count) {
            headCache_ = head_.load(std::memory_order_acquire);
            if (capacity_ - (tail - headCache_) < count) {
                return false;
            }
        }
        copyIn(tail & (capacity_ - 1), static_cast<const std::uint8_t*>(data), count);
        tail_.store(tail + count, std::memory_order_release);
        return true;
    }

    // Consumer side: up to `maxCount` bytes in the order they were pushed; how many were taken.
    std::size_t pop(void* out, std::size_t maxCount) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t available = tail_.load(std::memory_order_acquire) - head;
        const std::size_t count = available < maxCount ? available : maxCount;
        copyOut(head & (capacity_ - 1), static_cast<std::uint8_t*>(out), count);
        head_.store(head + count, std::memory_order_release);
        return count;
    }

  private:
    static std::size_t roundUpToPowerOfTwo(std::size_t value) {
        std::size_t power = 1;
        while (power < value) {
            power <<= 1;
        }
        return power;
    }

    // At most two copies: up to the end of the memory, then from its start.
    void copyIn(std::size_t at, const std::uint8_t* from, std::size_t count) {
        const std::size_t first = count < capacity_ - at ? count : capacity_ - at;
        std::memcpy(bytes_.get() + at, from, first);
        std::memcpy(bytes_.get(), from + first, count - first);
    }
    void copyOut(std::size_t at, std::uint8_t* to, std::size_t count) {
        const std::size_t first = count < capacity_ - at ? count : capacity_ - at;
        std::memcpy(to, bytes_.get() + at, first);
        std::memcpy(to + first, bytes_.get(), count - first);
    }

    const std::size_t capacity_;
    const std::unique_ptr<std::uint8_t[]> bytes_;
    // Counters run freely; their difference is what the ring holds. Each on a cache line of its
    // own, beside the other side's cached copy that only its owner uses.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::size_t headCache_ = 0; // the producer's view of head_
};

} // namespace record
