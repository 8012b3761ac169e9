// Holds the key container for one test and cleans the user's endpoint key before and after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lease/keylib/KeyLayer.h"
#include "lease/keylib/KeyLibCore.h"

namespace lease_test {

inline void ForgetEndpointKey() {
    lease::kcLayer* layer = nullptr;
    if (lease::KCInitialize(&layer) != 0) return;
    lease::KCDeleteEndpointKeyPair();
    lease::KCRelease(layer);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\Velmora\\QEL Client", L"BastilKid");
}

class KeyLib : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(lease::KCInitialize(&layer), 0u); }
    void TearDown() override {
        if (layer != nullptr) {
            EXPECT_EQ(lease::KCRelease(layer), 0u);
        }
    }

    static std::string Text(const char* text) { return text; }

    lease::KC_KH* ImportPublic(const std::string& jwk) {
        const std::string document = R"({"key":)" + jwk + "}";
        lease::KC_KH* key = nullptr;
        EXPECT_EQ(lease::KCImportRsaPublicKey(document.data(), document.size(), &key), 0u);
        return key;
    }

    lease::KC_KH* ImportPrivate(const std::string& jwk) {
        lease::KC_KH* key = nullptr;
        EXPECT_EQ(lease::KCImportRsaPrivateKey(jwk.data(), jwk.size(), &key), 0u);
        return key;
    }

    lease::kcLayer* layer = nullptr;
};

}  // namespace lease_test
