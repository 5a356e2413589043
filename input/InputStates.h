// The 36 abstract input states the hub folds every device into, and the 5-byte set of them that
// the application reads.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

// State n is bit n mod 8 of byte n div 8 of a TInputStates.
enum TInputState : std::uint8_t {
    InputUp,
    InputDown,
    InputLeft,
    InputRight,
    InputButton1,
    InputButton2,
    InputButton3,
    InputButton4,
    InputButton5,
    InputButton6,
    InputButton7,
    InputButton8,
    InputButton9,
    InputButton10,
    InputButton11,
    InputButton12,
    InputButton13,
    InputButton14,
    InputButton15,
    InputButton16,
    InputButton17,
    InputButton18,
    InputButton19,
    InputButton20,
    InputButton21,
    InputButton22,
    InputButton23,
    InputButton24,
    InputButton25,
    InputButton26,
    InputButton27,
    InputButton28,
    InputButton29,
    InputButton30,
    InputButton31,
    InputButton32,
};

constexpr int kInputStateCount = 36;

// Button k (1 .. 32) as a state.
constexpr TInputState InputButton(int k) {
    return static_cast<TInputState>(k + 3);
}

// A set of input states in 5 bytes. Bits 36 .. 39 are always 0: states outside 0 .. 35 are
// never members.
class TInputStates {
  public:
    using Bytes = std::array<std::uint8_t, 5>;

    constexpr TInputStates() = default;
    constexpr TInputStates(std::initializer_list<TInputState> States) {
        for (TInputState state : States)
            Include(state);
    }
    // The set held in these bytes; bits 36 .. 39 are dropped.
    static constexpr TInputStates FromBytes(const Bytes& Value) {
        TInputStates states;
        states.FBytes = Value;
        states.FBytes[4] &= 0x0F;
        return states;
    }

    constexpr bool Contains(int State) const {
        return State >= 0 && State < kInputStateCount &&
               (FBytes[static_cast<std::size_t>(State / 8)] & (1u << (State % 8))) != 0;
    }
    constexpr void Include(int State) {
        if (State >= 0 && State < kInputStateCount)
            FBytes[static_cast<std::size_t>(State / 8)] |=
                static_cast<std::uint8_t>(1u << (State % 8));
    }
    constexpr void Exclude(int State) {
        if (State >= 0 && State < kInputStateCount)
            FBytes[static_cast<std::size_t>(State / 8)] &=
                static_cast<std::uint8_t>(~(1u << (State % 8)));
    }
    constexpr void Clear() { FBytes = {}; }
    constexpr bool Empty() const { return FBytes == Bytes{}; }

    constexpr const Bytes& AsBytes() const { return FBytes; }

    // Union, difference and intersection.
    constexpr TInputStates& operator+=(const TInputStates& Other) {
        for (std::size_t i = 0; i < FBytes.size(); ++i)
            FBytes[i] |= Other.FBytes[i];
        return *this;
    }
    friend constexpr TInputStates operator+(TInputStates A, const TInputStates& B) {
        return A += B;
    }
    friend constexpr TInputStates operator-(TInputStates A, const TInputStates& B) {
        for (std::size_t i = 0; i < A.FBytes.size(); ++i)
            A.FBytes[i] &= static_cast<std::uint8_t>(~B.FBytes[i]);
        return A;
    }
    friend constexpr TInputStates operator*(TInputStates A, const TInputStates& B) {
        for (std::size_t i = 0; i < A.FBytes.size(); ++i)
            A.FBytes[i] &= B.FBytes[i];
        return A;
    }
    friend constexpr bool operator==(const TInputStates&, const TInputStates&) = default;

  private:
    Bytes FBytes{};
};
static_assert(sizeof(TInputStates) == 5);
