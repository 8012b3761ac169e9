// The name/value pairs of one launch request. The values can carry the launch text with its passwords, so every
// text is wiped before it is freed. A request belongs to the launch that builds it; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "imports/JCMSDK.h"

class LaunchRequest {
public:
    LaunchRequest() = default;
    ~LaunchRequest() { Clear(); }
    LaunchRequest(const LaunchRequest&) = delete;
    LaunchRequest& operator=(const LaunchRequest&) = delete;

    // Copies both texts; false without memory (the pair is not added).
    bool Add(const char* name, const char* value);
    // Takes a QcoMem value; it is freed with the request, also when the pair cannot be added.
    bool Take(const char* name, char* value);
    // Wipes and frees every text.
    void Clear();
    // False once a pair could not be added: such a request is not sent.
    bool Complete() const { return complete_; }

    std::uint32_t Count() const { return static_cast<std::uint32_t>(pairs_.size()); }
    JcmNameValuePair* Pairs() { return pairs_.data(); }
    const std::vector<JcmNameValuePair>& View() const { return pairs_; }

private:
    std::vector<JcmNameValuePair> pairs_;
    bool complete_ = true;
};
