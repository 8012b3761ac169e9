// The resource library finds the resource module beside a module, and message boxes can be recorded.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imports/vlmmui.h"

namespace {

std::string LoadText(HINSTANCE module, UINT id) {
    char text[128] = {};
    return ::LoadStringA(module, id, text, sizeof(text)) > 0 ? text : "<none>";
}

TEST(VlmMui, FindsTheResourceModuleOfAModule) {
    HINSTANCE kept = VLMMUI_GetResourceHandleA(::GetModuleHandleA(nullptr), 0, 0);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(LoadText(kept, 100), "Security warning");
    EXPECT_EQ(VLMMUI_GetResourceHandleA(::GetModuleHandleA(nullptr), 0, 0), kept);  // kept, not loaded again

    HINSTANCE own = nullptr;
    ASSERT_EQ(VLMMUI_LoadResourceLibraryA(::GetModuleHandleA(nullptr), 0, 0, &own), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(LoadText(own, 19008), " version ");
    EXPECT_TRUE(::FreeLibrary(own));
}

TEST(VlmMui, AModuleWithoutResourceModuleGetsNone) {
    HMODULE library = ::GetModuleHandleA("vlmmui.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(VLMMUI_GetResourceHandleA(library, 0, 0), nullptr);
    HINSTANCE untouched = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(1));
    EXPECT_NE(VLMMUI_LoadResourceLibraryA(library, 0, 0, &untouched), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(untouched, reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(1)));
    EXPECT_EQ(VLMMUI_GetResourceHandleA(nullptr, 0, 0), nullptr);
}

struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};

int Record(void* context, HWND owner, const char* text, const char* caption, UINT style) {
    static_cast<std::vector<Box>*>(context)->push_back(Box{owner, text, caption, style});
    return IDOK;
}

TEST(VlmMui, RecordsMessageBoxesInsteadOfShowingThem) {
    std::vector<Box> boxes;
    VLMMUI_RecordMessageBoxes(Record, &boxes);
    EXPECT_EQ(VLMMUI_MessageBoxA(nullptr, "Refused: http://192.0.2.1/", "Security warning", MB_ICONERROR), IDOK);
    VLMMUI_RecordMessageBoxes(nullptr, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Refused: http://192.0.2.1/");
    EXPECT_EQ(boxes[0].caption, "Security warning");
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_ICONERROR));
}

}  // namespace
