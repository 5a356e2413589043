// The hub's joystick: one game controller chosen by ID, read through the input module or the
// multimedia joystick functions; X and Y give the four directions, the first 32 buttons
// InputButton1 .. InputButton32. Dead zone and range are set per axis.
#pragma once

#include "input/CustomInput.h"
#include "platform/system/MultimediaJoystick.h"

#include <array>
#include <cstdint>

class TJoystick : public TCustomInput {
  public:
    // The base creation, then the defaults: AutoCenter true, ID 0, dead zone 50 and range 1000
    // on the X, Y and Z axes.
    explicit TJoystick(TCustomDXInput* Hub);
    ~TJoystick() override;

    TK_CLASS_NAME("TJoystick")

    void PublishProperties(tk::TPropertyList& List) override;

    void Finalize() override;
    void Initialize() override;
    // Exclusive and foreground whenever AutoCenter is off; otherwise the base rule.
    std::int32_t GetCooperativeLevel() const override;
    void Update() override;

    // Tables by byte offset in JoyState (0 .. 270; reading any other offset gives 0). A dead
    // zone is a percentage 0 .. 100, a range 0 or more; a value the input module refused (an
    // axis the pad lacks) stays as stored, and offset 32 (the first point of view) always holds
    // -1 once written.
    std::int32_t DeadZone(std::int32_t Offset) const;
    void SetDeadZone(std::int32_t Offset, std::int32_t Value);
    std::int32_t Range(std::int32_t Offset) const;
    void SetRange(std::int32_t Offset, std::int32_t Value);

    bool AutoCenter() const { return FAutoCenter; }
    void SetAutoCenter(bool Value);
    // Which attached joystick, counted from 0; negative for none. A change reopens at once.
    std::int32_t ID() const { return FID; }
    void SetID(std::int32_t Value);

    std::int32_t DeadZoneX() const { return DeadZone(kAxisX); }
    void SetDeadZoneX(std::int32_t Value) { SetDeadZone(kAxisX, Value); }
    std::int32_t DeadZoneY() const { return DeadZone(kAxisY); }
    void SetDeadZoneY(std::int32_t Value) { SetDeadZone(kAxisY, Value); }
    std::int32_t DeadZoneZ() const { return DeadZone(kAxisZ); }
    void SetDeadZoneZ(std::int32_t Value) { SetDeadZone(kAxisZ, Value); }
    std::int32_t RangeX() const { return Range(kAxisX); }
    void SetRangeX(std::int32_t Value) { SetRange(kAxisX, Value); }
    std::int32_t RangeY() const { return Range(kAxisY); }
    void SetRangeY(std::int32_t Value) { SetRange(kAxisY, Value); }
    std::int32_t RangeZ() const { return Range(kAxisZ); }
    void SetRangeZ(std::int32_t Value) { SetRange(kAxisZ, Value); }

    // Whether a game controller was read at the last Update: opened through the input module, or
    // a pad in the multimedia joystick slot found for ID (a slot answers while empty, so that a
    // pad plugged in later is read without reopening anything).
    bool Attached() const { return FDevice || FSlotHeldPad; }

    const DIJOYSTATE2& JoyState() const { return FJoyState; }
    std::int32_t JoyID() const { return FJoyID; }
    const JOYCAPSA& JoyCaps() const { return FJoyCaps; }
    const GUID& DeviceGUID() const { return FDeviceGUID; }

    // A raw multimedia axis position scaled to -Range .. Range around half of (Max - Min), with
    // DeadZone percent of the half travel reading 0. 32-bit arithmetic, divisions truncating.
    static std::int32_t ConvertAxis(std::int32_t Pos, std::int32_t Max, std::int32_t Min,
                                    std::int32_t DeadZone, std::int32_t Range);

    static constexpr std::int32_t kAxisX = 0;
    static constexpr std::int32_t kAxisY = 4;
    static constexpr std::int32_t kAxisZ = 8;
    static constexpr std::int32_t kFirstPov = 32;
    static constexpr std::int32_t kTableSize = 272;

  private:
    static BOOL EnumJoysticksCallback(LPCDIDEVICEINSTANCEA Instance, void* Context);
    HRESULT SetDWORDProperty(DWORD Property, DWORD Object, DWORD How, DWORD Value);
    HRESULT SetRangeProperty(DWORD Property, DWORD Object, DWORD How, std::int32_t Value);
    // The path through the input module; false when it could not open the joystick.
    bool InitializeThroughInputModule();
    // Finds the multimedia joystick number for ID and its capabilities.
    void ScanMultimediaJoysticks();
    void ReadMultimediaJoystick();

    DIJOYSTATE2 FJoyState{};
    bool FAutoCenter = false;
    GUID FDeviceGUID{};
    bool FEnumFound = false;
    std::int32_t FEnumIndex = 0;
    std::int32_t FID = 0;
    std::int32_t FJoyID = -1;
    bool FSlotHeldPad = false; // the last multimedia reading found a pad in slot FJoyID
    JOYCAPSA FJoyCaps{};
    std::array<std::int32_t, kTableSize> FDeadZone{}; // as set; -1 where the device refused it
    std::array<std::int32_t, kTableSize> FRange{};
    // The values last asked for, sent again at every opening: a device that refused one (or a
    // different pad opened in its place) does not turn the stored setting into 0.
    std::array<std::int32_t, kTableSize> FWantedDeadZone{};
    std::array<std::int32_t, kTableSize> FWantedRange{};
};
