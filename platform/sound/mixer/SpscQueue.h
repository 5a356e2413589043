// A fixed-capacity single-producer single-consumer ring of plain values: the way commands cross
// from the controlling thread to the mixing thread without a lock on either side. The producer
// may hold values back and publish them later all at once: the consumer then takes all of them
// or none.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <type_traits>

namespace soundmixer {

template <typename T, std::size_t Capacity> class SpscQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    // Producer side: writes a value and publishes it with every value held back before it.
    // False when the ring is full (nothing is written then).
    bool push(const T& value) {
        if (!hold(value)) {
            return false;
        }
        publish();
        return true;
    }

    // Producer side: writes a value the consumer does not see until the next publish (or push).
    // Held values take room in the ring. False when the ring is full.
    bool hold(const T& value) {
        if (heldTail_ - headCache_ == Capacity) {
            headCache_ = head_.load(std::memory_order_acquire);
            if (heldTail_ - headCache_ == Capacity) {
                return false;
            }
        }
        slots_[heldTail_ & (Capacity - 1)] = value;
        ++heldTail_;
        return true;
    }

    // Producer side: hands every value held back to the consumer in one step.
    void publish() { tail_.store(heldTail_, std::memory_order_release); }

    // Consumer side. Empty when nothing is waiting.
    std::optional<T> pop() {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tailCache_) {
            tailCache_ = tail_.load(std::memory_order_acquire);
            if (head == tailCache_) {
                return std::nullopt;
            }
        }
        T value = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return value;
    }

  private:
    // Head and tail on cache lines of their own, each beside the other side's cached copy it
    // alone uses, so the two threads do not keep stealing one line from each other.
    alignas(64) std::atomic<std::size_t> head_{0};
    std::size_t tailCache_ = 0; // consumer's view of tail_
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::size_t headCache_ = 0; // producer's view of head_
    std::size_t heldTail_ = 0;  // producer's own tail: past the values it holds back
    alignas(64) std::array<T, Capacity> slots_{};
};

} // namespace soundmixer
