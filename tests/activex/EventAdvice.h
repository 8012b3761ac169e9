// A sink advised on a control's events for as long as the advice lives, or until it is taken back.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "controls/qelclobj/activex/qdqel_h.h"

class EventAdvice {
public:
    EventAdvice() = default;
    ~EventAdvice() { Unadvise(); }
    EventAdvice(const EventAdvice&) = delete;
    EventAdvice& operator=(const EventAdvice&) = delete;

    // Advises `sink` on the event interface of `control`, or on another of its connection points.
    HRESULT Advise(IUnknown* control, IUnknown* sink, REFIID events = DIID__IQELClientEvents) {
        Unadvise();
        IConnectionPointContainer* points = nullptr;
        HRESULT result = control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
        if (FAILED(result)) return result;
        result = points->FindConnectionPoint(events, &point_);
        points->Release();
        if (FAILED(result)) return result;
        result = point_->Advise(sink, &cookie_);
        if (FAILED(result)) {
            point_->Release();
            point_ = nullptr;
        }
        return result;
    }
    void Unadvise() {
        if (point_ == nullptr) return;
        point_->Unadvise(cookie_);
        point_->Release();
        point_ = nullptr;
    }

private:
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};
