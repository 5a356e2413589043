// The frame timer's idle pass, its activation hook and its life with the application object.
#include "runtime/Timer.h"

#include "toolkit/Forms.h"

#include <algorithm>
#include <cmath>

// Runs a frame timer on the application's idle event. Loaded, or a change of Enabled outside
// loading, starts it; an idle pass then compares the clock with the last tick and either returns
// early or records the tick, updates the frame rate and calls OnTimer. FRunning means started, not
// attached: with ActiveOnly set, activation messages attach and detach the idle handler and leave
// FRunning alone. The frame rate is rounded here, with ties going to the even number.
int RoundHalfEven(double Value) {
    const double below = std::floor(Value);
    const double fraction = Value - below;
    double result = below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0))
        result = below + 1.0;
    return static_cast<int>(result);
}

void RegisterTimerClasses() {
    static const bool registered = [] {
        tk::RegisterComponentClass<TDXTimer>("TDXTimer");
        return true;
    }();
    (void)registered;
}

TCustomDXTimer::TCustomDXTimer(tk::TComponent* AOwner) : tk::TComponent(AOwner) {
    FActiveOnly = true;
    // Sets the flag without starting anything; the timer starts in Loaded or through a later
    // change of Enabled.
    FEnabled = true;
    SetInterval(1000);
    if (tk::Application)
        tk::Application->HookMainWindow(
            [this](tk::TMessage& Message) { return ActivationHook(Message); }, this);
}

TCustomDXTimer::~TCustomDXTimer() {
    StopTimer();
    // The hook captures this object, so it must not stay registered after destruction.
    if (tk::Application)
        tk::Application->UnhookMainWindow(this);
}

void TCustomDXTimer::Loaded() {
    tk::TComponent::Loaded();
    if (!ComponentState().Contains(tk::TComponentStateFlag::csDesigning) && FEnabled)
        StartTimer();
}

void TCustomDXTimer::SetActiveOnly(bool Value) {
    // A running timer keeps its current attachment; the new value counts from the next
    // activation notification or start.
    FActiveOnly = Value;
}

void TCustomDXTimer::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    const auto& state = ComponentState();
    if (state.Contains(tk::TComponentStateFlag::csLoading) ||
        state.Contains(tk::TComponentStateFlag::csReading))
        return; // Loaded decides
    if (Value)
        StartTimer();
    else
        StopTimer();
}

void TCustomDXTimer::SetInterval(DWORD Value) {
    if (Value == FInterval)
        return;
    // Compared as signed numbers: a value with the top bit set counts as negative.
    const auto signedValue = static_cast<std::int32_t>(Value);
    // An interval of 0 is kept as 0, which makes every idle pass due, while the divisor stays at 1
    // so that IdlePass can divide by it.
    FInterval = static_cast<DWORD>(std::max<std::int32_t>(signedValue, 0));
    FIntervalDivisor = static_cast<DWORD>(std::max<std::int32_t>(signedValue, 1));
}

void TCustomDXTimer::StartTimer() {
    StopTimer();
    if (!FActiveOnly || (tk::Application && tk::Application->Active()))
        AttachIdle();
    FRunning = true;
}

void TCustomDXTimer::StopTimer() {
    if (!FRunning)
        return;
    DetachIdle();
    FRunning = false;
}

void TCustomDXTimer::AttachIdle() {
    // Restarting from the current time keeps a pause out of the first tick's lag count.
    FLastTickTime = Clock();
    FRateWindowStart = Clock();
    if (tk::Application)
        tk::Application->OnIdle = tk::TIdleEvent(
            [this](tk::TObject* Sender, bool& Done) { IdlePass(Sender, Done); }, "IdlePass");
}

void TCustomDXTimer::DetachIdle() {
    if (tk::Application)
        tk::Application->OnIdle = tk::TIdleEvent();
}

void TCustomDXTimer::IdlePass(tk::TObject*, bool& Done) {
    Done = false;
    const DWORD now = Clock();
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const DWORD elapsed = now - FLastTickTime;
    if (elapsed < FInterval) {
        // Nothing is due before the interval is up; the loop may rest until then.
        if (tk::Application)
            tk::Application->IdleWakeupIn(FInterval - elapsed);
        return;
    }
    FLastTickTime = now;
    if (tk::Application)
        tk::Application->IdleWakeupIn(FInterval);
    // With an interval of 16, 50 ms give 50 / 16 = 3. With an interval of 0 and no time elapsed
    // the quotient is 0, which is raised to 1.
    int lagCount = static_cast<int>(elapsed / FIntervalDivisor);
    if (lagCount < 1)
        lagCount = 1;
    ++FTicksInWindow;
    const int window = std::max(static_cast<std::int32_t>(now - FRateWindowStart), 1);
    if (window >= 1000) {
        // For example, 30 ticks in 1008 ms give 29.76, reported as 30.
        FFramesPerSecond = RoundHalfEven(FTicksInWindow * 1000.0 / window);
        FTicksInWindow = 0;
        FRateWindowStart = now;
    }
    // Comes last, so a handler that stops the timer or changes Interval finds this tick's
    // bookkeeping finished.
    HandleTick(lagCount);
}

bool TCustomDXTimer::ActivationHook(tk::TMessage& Message) {
    switch (Message.Msg) {
    case tk::CM_ACTIVATE:
        HandleActivate();
        // Tested after the handler has run, so a timer that OnActivate has just disabled is not
        // attached again.
        if (FRunning && FActiveOnly)
            AttachIdle();
        break;
    case tk::CM_DEACTIVATE:
        HandleDeactivate();
        if (FRunning && FActiveOnly)
            DetachIdle();
        break;
    default:
        break;
    }
    return false;
}

void TCustomDXTimer::HandleActivate() {
    if (OnActivate)
        OnActivate(this);
}

void TCustomDXTimer::HandleDeactivate() {
    if (OnDeactivate)
        OnDeactivate(this);
}

void TCustomDXTimer::HandleTick(int LagCount) {
    if (OnTimer)
        OnTimer(this, LagCount);
}

void TDXTimer::PublishProperties(tk::TPropertyList& List) {
    TCustomDXTimer::PublishProperties(List);
    List.Boolean<TDXTimer>("ActiveOnly", &TDXTimer::ActiveOnly, &TDXTimer::SetActiveOnly);
    // While a stored definition is being read, this setter only records the flag, so the order of
    // the properties does not matter for starting.
    List.Boolean<TDXTimer>("Enabled", &TDXTimer::Enabled, &TDXTimer::SetEnabled);
    List.Integer<TDXTimer, DWORD>("Interval", &TDXTimer::Interval, &TDXTimer::SetInterval);
    List.Event<TDXTimer, tk::TNotifyEvent>("OnActivate", &TDXTimer::OnActivate);
    List.Event<TDXTimer, tk::TNotifyEvent>("OnDeactivate", &TDXTimer::OnDeactivate);
    List.Event<TDXTimer, TDXTimerEvent>("OnTimer", &TDXTimer::OnTimer);
}
