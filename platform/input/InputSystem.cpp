// The input object of the back end.
#include "platform/input/InputSystem.h"

#include "platform/input/CountedObject.h"
#include "platform/input/InputDevices.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace input_backend {

namespace {

// Lists the keyboard, the mouse and the host's joysticks and makes device objects for them. A
// joystick travels from the host's listing through an instance record, whose GUID encodes its
// instance id, and back into CreateDevice, which looks that id up in a fresh listing. Joysticks
// are brought up to date before each listing, so hot-plugged ones are seen. The devices made share
// the input object's host.
DIDEVICEINSTANCEA joystickInstance(const JoystickListing& listing) {
    DIDEVICEINSTANCEA instance{};
    instance.dwSize = sizeof(instance);
    instance.guidInstance = joystickInstanceGuid(listing.instanceId);
    std::memcpy(&instance.guidProduct, listing.productId.data(), sizeof(GUID));
    instance.dwDevType = DIDEVTYPE_JOYSTICK | (DIDEVTYPEJOYSTICK_GAMEPAD << 8);
    // snprintf cuts a name that is too long for the field and still terminates it.
    std::snprintf(instance.tszInstanceName, sizeof(instance.tszInstanceName), "%s",
                  listing.name.c_str());
    std::snprintf(instance.tszProductName, sizeof(instance.tszProductName), "%s",
                  listing.name.c_str());
    return instance;
}

class InputSystem final : public CountedObject<IDirectInputA, IID_IDirectInputA> {
  public:
    explicit InputSystem(std::shared_ptr<InputHost> host) : host_(std::move(host)) {}

    HRESULT CreateDevice(REFGUID device, LPDIRECTINPUTDEVICEA* created, void* outer) override {
        // The result is nulled before the other checks, so a caller that ignores the error code
        // finds null, not a stale pointer.
        if (!created)
            return DIERR_INVALIDPARAM;
        *created = nullptr;
        if (outer)
            return DIERR_NOAGGREGATION;
        if (device == GUID_SysKeyboard) {
            *created = new KeyboardDevice(host_);
            return DI_OK;
        }
        if (device == GUID_SysMouse) {
            *created = new MouseDevice(host_);
            return DI_OK;
        }
        // GUID_Joystick starts from the remembered id, which is -1 until a joystick has been made
        // by its instance GUID. Any other GUID must decode to an instance id.
        std::int32_t wanted = -1;
        if (device == GUID_Joystick)
            wanted = lastJoystick_;
        else if (!isJoystickInstanceGuid(device, wanted))
            return DIERR_DEVICENOTREG;

        host_->updateJoysticks();
        const auto listings = host_->listJoysticks();
        std::size_t position = 0;
        while (position < listings.size() && listings[position].instanceId != wanted)
            ++position;
        if (position == listings.size()) {
            // "The joystick" falls back to the first one; an instance must be attached.
            if (device != GUID_Joystick || listings.empty())
                return DIERR_DEVICENOTREG;
            position = 0;
        }
        const JoystickListing& listing = listings[position];
        bool opened = false;
        // The constructor reports through opened whether the joystick could be opened. Until
        // release() the unique_ptr owns the device, so the failure return below destroys it.
        auto joystick = std::make_unique<JoystickDevice>(host_, listing, position,
                                                         joystickInstance(listing), opened);
        if (!opened)
            return DIERR_DEVICENOTREG;
        // Only a request by instance GUID moves the default. With ids 3 and 5 attached, making 5
        // by its GUID lets GUID_Joystick give 5 from then on; once 5 is detached it gives 3, but 5
        // stays remembered.
        if (device != GUID_Joystick)
            lastJoystick_ = listing.instanceId;
        *created = joystick.release();
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD devType, LPDIENUMDEVICESCALLBACKA callback, void* context,
                        DWORD flags) override {
        if (!callback)
            return DIERR_INVALIDPARAM;
        // Of the devices only joysticks with a motor offer force feedback.
        const bool forceFeedbackOnly = (flags & DIEDFL_FORCEFEEDBACK) != 0;
        // Type 0 asks for every kind of device. A callback that returns DIENUM_STOP ends the whole
        // enumeration, which still counts as success.
        const DWORD wantedType = GET_DIDEVICE_TYPE(devType);
        if ((wantedType == 0 || wantedType == DIDEVTYPE_KEYBOARD) && !forceFeedbackOnly) {
            if (report(callback, context, GUID_SysKeyboard) == DIENUM_STOP)
                return DI_OK;
        }
        if ((wantedType == 0 || wantedType == DIDEVTYPE_MOUSE) && !forceFeedbackOnly) {
            if (report(callback, context, GUID_SysMouse) == DIENUM_STOP)
                return DI_OK;
        }
        if (wantedType == 0 || wantedType == DIDEVTYPE_JOYSTICK) {
            host_->updateJoysticks();
            // The loop runs over its own copy of the list, so a callback may call CreateDevice,
            // which updates the joysticks, without disturbing it.
            for (const JoystickListing& listing : host_->listJoysticks()) {
                // The motor is opened only to learn whether there is one, and this reference is
                // dropped at once.
                if (forceFeedbackOnly && !host_->openForceFeedback(listing.instanceId))
                    continue;
                const DIDEVICEINSTANCEA instance = joystickInstance(listing);
                if (callback(&instance, context) == DIENUM_STOP)
                    return DI_OK;
            }
        }
        return DI_OK;
    }

    HRESULT GetDeviceStatus(REFGUID device) override {
        if (device == GUID_SysKeyboard || device == GUID_SysMouse)
            return DI_OK;
        std::int32_t wanted = -1;
        // GUID_Joystick skips the decoding and leaves wanted at -1; the loop below then accepts
        // any attached joystick.
        if (device != GUID_Joystick && !isJoystickInstanceGuid(device, wanted))
            return DIERR_DEVICENOTREG;
        host_->updateJoysticks();
        for (const JoystickListing& listing : host_->listJoysticks()) {
            if (device == GUID_Joystick || listing.instanceId == wanted)
                return DI_OK;
        }
        return DI_NOTATTACHED;
    }

  private:
    // Makes a temporary device so that the keyboard and mouse describe themselves. If it cannot be
    // made, the device is passed over and the enumeration goes on.
    BOOL report(LPDIENUMDEVICESCALLBACKA callback, void* context, const GUID& device) {
        InterfaceRef<IDirectInputDeviceA> made;
        if (FAILED(CreateDevice(device, made.Put(), nullptr)))
            return DIENUM_CONTINUE;
        DIDEVICEINSTANCEA instance{};
        instance.dwSize = sizeof(instance);
        made->GetDeviceInfo(&instance);
        return callback(&instance, context);
    }

    std::shared_ptr<InputHost> host_;
    // The joystick last made by its instance GUID: what GUID_Joystick stands for.
    std::int32_t lastJoystick_ = -1;
};

} // namespace

LPDIRECTINPUTA createInputSystem(std::shared_ptr<InputHost> host) {
    return new InputSystem(std::move(host));
}

} // namespace input_backend
