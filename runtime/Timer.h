// The frame timer: an idle handler of the application that fires OnTimer once at least Interval
// milliseconds have passed since the last tick, pausing while the application is inactive.
#pragma once

#include "platform/system/SystemApi.h"
#include "toolkit/Classes.h"
#include "toolkit/Controls.h"

#include <cstdint>
#include <functional>

// The tick event: the timer and how many intervals the time since the previous tick covers.
using TDXTimerEvent = tk::TEvent<tk::TObject*, int>;

class TCustomDXTimer : public tk::TComponent {
  public:
    explicit TCustomDXTimer(tk::TComponent* AOwner);
    ~TCustomDXTimer() override;
    TK_CLASS_NAME("TCustomDXTimer")

    void Loaded() override;

    bool ActiveOnly() const { return FActiveOnly; }
    void SetActiveOnly(bool Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    DWORD Interval() const { return FInterval; }
    void SetInterval(DWORD Value);
    // Ticks per second over the last completed measuring window of at least one second.
    int FramesPerSecond() const { return FFramesPerSecond; }

    bool Running() const { return FRunning; }
    DWORD IntervalDivisor() const { return FIntervalDivisor; }
    int TicksInWindow() const { return FTicksInWindow; }
    DWORD LastTickTime() const { return FLastTickTime; }
    DWORD RateWindowStart() const { return FRateWindowStart; }

    tk::TNotifyEvent OnActivate;
    tk::TNotifyEvent OnDeactivate;
    TDXTimerEvent OnTimer;

    // The millisecond clock every reading comes from; the system clock unless a test drives
    // the timer by hand.
    std::function<DWORD()> Clock = timeGetTime;

    // The idle handler: sets Done to false, and ticks when Interval has passed.
    void IdlePass(tk::TObject* Sender, bool& Done);
    // Sees every message of the application window; acts on the activation notifications.
    // Never handles a message (always false).
    bool ActivationHook(tk::TMessage& Message);

  protected:
    virtual void HandleActivate();
    virtual void HandleDeactivate();
    virtual void HandleTick(int LagCount);

  private:
    void StartTimer();
    void StopTimer();
    void AttachIdle();
    void DetachIdle();

    bool FActiveOnly = true;
    bool FEnabled = true;
    int FFramesPerSecond = 0;
    bool FRunning = false;
    DWORD FInterval = 0;
    DWORD FIntervalDivisor = 1;
    int FTicksInWindow = 0;
    DWORD FLastTickTime = 0;
    DWORD FRateWindowStart = 0;
};

// The frame timer as stored definitions see it: every property is always stored.
class TDXTimer : public TCustomDXTimer {
  public:
    using TCustomDXTimer::TCustomDXTimer;
    TK_CLASS_NAME("TDXTimer")
    void PublishProperties(tk::TPropertyList& List) override;
};

// Rounds to the nearest integer, a tie to the even neighbour (2.5 -> 2, 3.5 -> 4).
int RoundHalfEven(double Value);

// Makes "TDXTimer" known to the component reader. Safe to call more than once.
void RegisterTimerClasses();
