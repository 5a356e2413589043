// What every object the input module hands out shares: counted references, the last Release
// deleting it, and QueryInterface answering for the interface it implements.
#pragma once

#include "platform/input/DInput.h"

#include <atomic>

namespace input_backend {

// Interface is what the object implements; InterfaceIds are the ids QueryInterface answers
// with it (an interface that extends an older one answers for both).
template <typename Interface, const GUID&... InterfaceIds> class CountedObject : public Interface {
  public:
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;

    HRESULT QueryInterface(REFGUID iid, void** object) override {
        if (!object)
            return DIERR_INVALIDPARAM;
        if (((iid == InterfaceIds) || ...)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return DI_OK;
        }
        *object = nullptr;
        return DIERR_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refCount_; }
    ULONG Release() override {
        const ULONG remaining = --refCount_;
        if (remaining == 0)
            delete this;
        return remaining;
    }
    // The references held now: for checks that an object was let go.
    ULONG references() const { return refCount_.load(); }

  protected:
    CountedObject() = default;
    virtual ~CountedObject() = default;

  private:
    std::atomic<ULONG> refCount_{1};
};

} // namespace input_backend
