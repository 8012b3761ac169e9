// Hands this program's protected memory store to the launch-file library, and makes the store's in-place
// protection visible: the platform's own call leaves the bytes in clear here, so the test swaps in one that
// scrambles them, and puts the real one back afterwards.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "imports/qelfile.h"
#include "runtime/SecMem.h"

class SecretStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        static constexpr QelFileSecretStore kStore = {
            sizeof(QelFileSecretStore), SecMem_ProtectCopy, SecMem_Unlock, SecMem_Lock, SecMem_Adopt, SecMem_Free,
        };
        ASSERT_EQ(QELFile_SetSecretStore(&kStore), QelFileCode::kOk);
        SecMemStore* store = SecMem_GetStore();
        savedProtect_ = store->protectMemory;
        savedUnprotect_ = store->unprotectMemory;
        store->protectMemory = Scramble;
        store->unprotectMemory = Scramble;
    }

    void TearDown() override {
        SecMemStore* store = SecMem_GetStore();
        store->protectMemory = savedProtect_;
        store->unprotectMemory = savedUnprotect_;
    }

private:
    static BOOL WINAPI Scramble(void* data, DWORD size, DWORD /*flags*/) {
        auto* bytes = static_cast<unsigned char*>(data);
        for (DWORD i = 0; i < size; ++i) bytes[i] ^= 0xA5;
        return TRUE;
    }

    SecMemProtectMemoryFn savedProtect_ = nullptr;
    SecMemProtectMemoryFn savedUnprotect_ = nullptr;
};
