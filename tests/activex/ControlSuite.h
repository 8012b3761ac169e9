// The frame of a test suite of the registered control: COM on the test's thread, in a single-threaded apartment
// or with OLE as a document container needs it, and the control registered once so that its class can be created
// by its identifier, as a page's host would find it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include "activex/RegisteredControl.h"

enum class Apartment { Com, Ole };

template <Apartment kApartment = Apartment::Com>
class RegisteredControlSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if constexpr (kApartment == Apartment::Ole) {
            ::OleInitialize(nullptr);
        } else {
            ::CoInitialize(nullptr);
        }
        ASSERT_TRUE(RegisterControl());
    }
    static void TearDownTestSuite() {
        ::CoFreeUnusedLibraries();
        if constexpr (kApartment == Apartment::Ole) {
            ::OleUninitialize();
        } else {
            ::CoUninitialize();
        }
    }
};
