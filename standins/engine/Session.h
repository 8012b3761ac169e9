// One session of the stand-in engine: what the launch asked for, its window, channels, settings and engine data,
// and the answers to the SDK's requests. It speaks no display protocol: the session is the engine's own state.
//
// Threads: every request is handled on the engine's window thread (the request thread hands it over and waits), so
// the state needs no lock; reports leave through the event sender.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JCMSDK/Wire.h"
#include "engine/EventSender.h"
#include "runtime/Owners.h"

namespace engine {

class Session {
public:
    Session(std::uint32_t id, EventSender& events, HWND dispatchWindow);

    jcm::Reply Handle(const jcm::Request& request);
    void OnCacheTimeout();
    bool DieRequested() const { return die_; }
    bool Launched() const { return launched_; }

private:
    struct Channel {
        std::string name;
        std::uint32_t flags = 0;
        std::string waiting;  // echoed data not yet read
        UniqueFile pipe;      // where arriving data goes too, when connected
    };

    std::uint32_t Launch(const jcm::Request& request);
    std::uint32_t Raise(const std::string& line);
    std::uint32_t SetData(std::uint32_t item, const std::string& data);
    jcm::Reply GetData(std::uint32_t item) const;
    std::uint32_t SendChannelData(const std::string& name, const std::string& data);
    jcm::Reply Query(const std::string& what) const;
    jcm::Reply Info() const;
    std::uint32_t Scale(std::uint64_t operation, std::uint64_t first, std::uint64_t second);
    void CreateWindows(HWND parent);
    void Reparent(HWND parent);
    void Detach();
    void End();
    Channel* FindChannel(const std::string& name);
    void Report(jcm::EventKind kind, std::uint64_t a0 = 0, std::uint64_t a1 = 0, std::uint64_t a2 = 0,
                std::string text = {});

    const std::uint32_t id_;
    EventSender& events_;
    const HWND dispatchWindow_;
    GUID guid_{};
    std::uint32_t leaseId_ = 0;
    bool launched_ = false;
    bool ended_ = false;
    bool die_ = false;

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::string text_;
    std::string server_, user_, domain_;
    std::vector<Channel> channels_;
    std::map<std::uint32_t, std::string> items_;
    std::map<std::uint32_t, std::uint32_t> security_;
    std::uint32_t keyboardInput_ = 1;
    std::uint32_t mouseInput_ = 1;
    std::uint32_t headlessFlags_ = 0;
    std::uint32_t desktopWidth_ = 1024, desktopHeight_ = 768, colourDepth_ = 32;
    bool scalingEnabled_ = false;
    std::uint32_t scalePercent_ = 100, scaleWidth_ = 0, scaleHeight_ = 0;
    std::uint32_t counters_[jcm::Counter::kCount]{};
    std::vector<std::string> messages_;
    std::vector<std::string> apps_;

    UniqueHandle snapshot_;  // the cached control's snapshot section, held while the session is cached
    std::uint32_t cacheTimeoutSeconds_ = 300;
    bool detached_ = false;
    ULONGLONG detachedAt_ = 0;

    HWND window_ = nullptr;   // the session window
    HWND display_ = nullptr;  // its display child
};

}  // namespace engine
