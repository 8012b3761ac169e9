// The type library inside qdqel.ocx: its library attributes, the dual interface's members with their DISPIDs and
// virtual slots, the typed properties against the client object's property table, and the events.
#include <gtest/gtest.h>
#include <olectl.h>
#include <oleauto.h>
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "activex/RegisteredControl.h"
#include "controls/qelclobj/activex/qdqel_h.h"
#include "qco/PropertyTable.h"

namespace {

template <typename T>
struct ComRef {
    T* p = nullptr;
    ~ComRef() {
        if (p != nullptr) p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// One member of an interface as the type library describes it.
struct Member {
    std::wstring name;
    MEMBERID id;
    INVOKEKIND kind;
    short slot;
    VARTYPE result;
    std::vector<VARTYPE> params;  // the declared type of each parameter, pointers resolved to what they point at
    std::vector<USHORT> flags;
};

class TypeLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(S_OK, ::LoadTypeLibEx(ControlPath().c_str(), REGKIND_NONE, &library_)); }
    static void TearDownTestSuite() {
        if (library_ != nullptr) library_->Release();
        library_ = nullptr;
    }

    // The automation type of a described type, with aliases and enumerations taken down to their base type.
    static VARTYPE BaseType(ITypeInfo* info, const TYPEDESC& desc) {
        if (desc.vt == VT_PTR) return BaseType(info, *desc.lptdesc);
        if (desc.vt != VT_USERDEFINED) return desc.vt;
        ComRef<ITypeInfo> target;
        if (FAILED(info->GetRefTypeInfo(desc.hreftype, &target))) return VT_EMPTY;
        TYPEATTR* attr = nullptr;
        if (FAILED(target->GetTypeAttr(&attr))) return VT_EMPTY;
        VARTYPE result = VT_USERDEFINED;
        if (attr->typekind == TKIND_ENUM) result = VT_I4;
        if (attr->typekind == TKIND_ALIAS) result = BaseType(target.p, attr->tdescAlias);
        if (attr->typekind == TKIND_DISPATCH || attr->typekind == TKIND_INTERFACE) result = VT_DISPATCH;
        if (attr->typekind == TKIND_RECORD) result = VT_RECORD;
        target->ReleaseTypeAttr(attr);
        return result;
    }

    static std::vector<Member> Members(ITypeInfo* info) {
        std::vector<Member> members;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) return members;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* func = nullptr;
            if (FAILED(info->GetFuncDesc(i, &func))) continue;
            BSTR name = nullptr;
            UINT count = 0;
            info->GetNames(func->memid, &name, 1, &count);
            Member member{name != nullptr ? name : L"",
                          func->memid,
                          func->invkind,
                          func->oVft,
                          BaseType(info, func->elemdescFunc.tdesc),
                          {},
                          {}};
            ::SysFreeString(name);
            for (SHORT p = 0; p < func->cParams; ++p) {
                member.params.push_back(BaseType(info, func->lprgelemdescParam[p].tdesc));
                member.flags.push_back(func->lprgelemdescParam[p].paramdesc.wParamFlags);
            }
            members.push_back(std::move(member));
            info->ReleaseFuncDesc(func);
        }
        info->ReleaseTypeAttr(attr);
        return members;
    }

    // The virtual-table half of a dual interface.
    static void InterfaceInfo(REFIID iid, ITypeInfo** info) {
        ComRef<ITypeInfo> dispatch;
        ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(iid, &dispatch));
        HREFTYPE ref = 0;
        ASSERT_EQ(S_OK, dispatch->GetRefTypeOfImplType(-1, &ref));
        ASSERT_EQ(S_OK, dispatch->GetRefTypeInfo(ref, info));
    }

    static ITypeLib* library_;
};

ITypeLib* TypeLibraryTest::library_ = nullptr;

TEST_F(TypeLibraryTest, LibraryIsVersion218WithAllItsTypes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, library_->GetLibAttr(&attr));
    EXPECT_EQ(LIBID_QDQELLib, attr->guid);
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(18, attr->wMinorVerNum);
    EXPECT_EQ(0x409u, attr->lcid);
    library_->ReleaseTLibAttr(attr);
    // Each enumeration, the record, every interface and every class is described once under its own name.
    const std::pair<const wchar_t*, TYPEKIND> types[] = {
        {L"QELSessionString", TKIND_ENUM},
        {L"QELSessionCounter", TKIND_ENUM},
        {L"QELEvent", TKIND_ENUM},
        {L"QELSessionEndAction", TKIND_ENUM},
        {L"QELColorDepth", TKIND_ENUM},
        {L"QELSoundQuality", TKIND_ENUM},
        {L"QELScalingMode", TKIND_ENUM},
        {L"QELWindowType", TKIND_ENUM},
        {L"QELVCDataType", TKIND_ENUM},
        {L"OutputMode", TKIND_ENUM},
        {L"MouseButton", TKIND_ENUM},
        {L"KeyModifier", TKIND_ENUM},
        {L"WindowStyle", TKIND_ENUM},
        {L"WindowExStyle", TKIND_ENUM},
        {L"RECONNECT_SETTING_DATA", TKIND_RECORD},
        {L"IQELClient", TKIND_DISPATCH},
        {L"_IQELClientEvents", TKIND_DISPATCH},
        {L"ISession", TKIND_DISPATCH},
        {L"IWindows", TKIND_DISPATCH},
        {L"IWindow", TKIND_DISPATCH},
        {L"IMouse", TKIND_DISPATCH},
        {L"IKeyboard", TKIND_DISPATCH},
        {L"IScreenShot", TKIND_DISPATCH},
        {L"_IMouseEvents", TKIND_DISPATCH},
        {L"_IKeyboardEvents", TKIND_DISPATCH},
        {L"_IScreenShotEvents", TKIND_DISPATCH},
        {L"_IWindowEvents", TKIND_DISPATCH},
        {L"_ISessionEvents", TKIND_DISPATCH},
        {L"QELClient", TKIND_COCLASS},
        {L"QELClientProp", TKIND_COCLASS},
        {L"Mouse", TKIND_COCLASS},
        {L"Keyboard", TKIND_COCLASS},
        {L"ScreenShot", TKIND_COCLASS},
        {L"window", TKIND_COCLASS},
        {L"Session", TKIND_COCLASS},
        {L"Windows", TKIND_COCLASS},
    };
    for (const auto& [typeName, kind] : types) {
        SCOPED_TRACE(std::string(typeName, typeName + wcslen(typeName)));
        ITypeInfo* found[2] = {};
        MEMBERID ids[2] = {};
        USHORT count = 2;
        std::wstring name(typeName);
        ASSERT_EQ(S_OK, library_->FindName(name.data(), 0, found, ids, &count));
        ASSERT_GE(count, 1);
        TYPEKIND foundKind = TKIND_MAX;
        for (USHORT i = 0; i < count; ++i) {
            TYPEATTR* typeAttr = nullptr;
            if (SUCCEEDED(found[i]->GetTypeAttr(&typeAttr))) {
                if (ids[i] == MEMBERID_NIL) foundKind = typeAttr->typekind;
                found[i]->ReleaseTypeAttr(typeAttr);
            }
            found[i]->Release();
        }
        EXPECT_EQ(kind, foundKind);
    }

    BSTR name = nullptr;
    ASSERT_EQ(S_OK, library_->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    EXPECT_STREQ(L"QDQELLib", name);
    ::SysFreeString(name);
}

TEST_F(TypeLibraryTest, ControlInterfaceHas417MembersInSlotOrder) {
    ComRef<ITypeInfo> info;
    InterfaceInfo(IID_IQELClient, &info.p);
    ASSERT_NE(nullptr, info.p);
    const std::vector<Member> members = Members(info.p);
    ASSERT_EQ(417u, members.size());

    // The members follow IDispatch's seven slots one after the other: TabStop put and get, AboutBox, the bag methods.
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(static_cast<short>((7 + i) * sizeof(void*)), members[i].slot);
    EXPECT_EQ(DISPID_TABSTOP, members[0].id);
    EXPECT_EQ(INVOKE_PROPERTYPUT, members[0].kind);
    EXPECT_EQ(DISPID_TABSTOP, members[1].id);
    EXPECT_EQ(INVOKE_PROPERTYGET, members[1].kind);
    EXPECT_EQ(L"AboutBox", members[2].name);
    EXPECT_EQ(DISPID_ABOUTBOX, members[2].id);
    for (int id = 1; id <= 9; ++id) EXPECT_EQ(id, members[2 + id].id) << "slot " << 9 + id;

    std::set<MEMBERID> methods;
    std::set<MEMBERID> properties;
    for (const Member& member : members) {
        EXPECT_EQ(VT_HRESULT, member.result) << std::string(member.name.begin(), member.name.end());
        (member.kind == INVOKE_FUNC ? methods : properties).insert(member.id);
        // Every result parameter is the call's return value, and it is the last one.
        for (size_t p = 0; p < member.flags.size(); ++p)
            if ((member.flags[p] & PARAMFLAG_FOUT) != 0) {
                EXPECT_NE(0, member.flags[p] & PARAMFLAG_FRETVAL);
                EXPECT_EQ(member.flags.size() - 1, p);
            }
    }
    EXPECT_EQ(131u, methods.size());
    EXPECT_EQ(147u, properties.size());
    for (MEMBERID id = 1; id <= 133; ++id) {
        const bool unused = id == 55 || id == 115 || id == 129;
        EXPECT_EQ(unused ? 0u : 1u, methods.count(id)) << id;
    }
}

TEST_F(TypeLibraryTest, MethodSignatures) {
    struct Expected {
        const wchar_t* name;
        MEMBERID id;
        std::vector<VARTYPE> params;
    };
    const Expected table[] = {
        {L"ClearProps", 1, {}},
        {L"GetPropNameByIndex", 5, {VT_I4, VT_BSTR}},
        {L"LoadQelFile", 13, {VT_BSTR}},
        {L"SetSessionEndAction", 15, {VT_I4}},
        {L"IsConnected", 16, {VT_BOOL}},
        {L"SendChannelData", 34, {VT_BSTR, VT_BSTR, VT_I4, VT_I4, VT_I4}},
        {L"GetEnumNameByIndex", 53, {VT_I8, VT_I4, VT_BSTR}},
        {L"SetWindowPosition", 61, {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4}},
        {L"DisconnectSessions", 104, {VT_BSTR, VT_I8}},
        {L"SetSessionSize", 113, {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4}},
        {L"GetEngineWndHandle", 114, {VT_I8}},
        {L"StartMonitoringJCMSession", 118, {VT_BSTR, VT_BOOL}},
        {L"GetReconnectSettings", 128, {VT_RECORD}},
        {L"SendQelFileContent", 130, {VT_BSTR}},
        {L"LaunchLeaseFile", 132, {VT_BSTR}},
        {L"GetSessionGUID", 133, {VT_BSTR}},
    };
    ComRef<ITypeInfo> info;
    InterfaceInfo(IID_IQELClient, &info.p);
    ASSERT_NE(nullptr, info.p);
    std::map<std::wstring, Member> byName;
    for (Member& member : Members(info.p))
        if (member.kind == INVOKE_FUNC) byName.emplace(member.name, member);
    for (const Expected& expected : table) {
        SCOPED_TRACE(std::string(expected.name, expected.name + wcslen(expected.name)));
        auto found = byName.find(expected.name);
        ASSERT_NE(byName.end(), found);
        EXPECT_EQ(expected.id, found->second.id);
        EXPECT_EQ(expected.params, found->second.params);
    }

    // Names resolve through the dispatch half as a script would resolve them.
    ComRef<ITypeInfo> dispatch;
    ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(IID_IQELClient, &dispatch));
    for (const auto& [name, id] : std::map<std::wstring, MEMBERID>{
             {L"LoadQelFile", 13}, {L"SendQelFileContent", 130}, {L"TransactionId", 1200}, {L"GetSessionGUID", 133}}) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
        MEMBERID found = 0;
        EXPECT_EQ(S_OK, dispatch->GetIDsOfNames(names, 1, &found));
        EXPECT_EQ(id, found);
    }
}

// The automation type that a property table row's value takes; the table's numbers are I4 or an enumeration.
VARTYPE ExpectedPropertyType(const qco::PropertyRow& row) {
    switch (row.type) {
        case qco::PropType::kText: return VT_BSTR;
        case qco::PropType::kBool: return VT_BOOL;
        case qco::PropType::kLong: return VT_I4;
        case qco::PropType::kNumber: return VT_I4;
        default: return VT_EMPTY;
    }
}

TEST_F(TypeLibraryTest, TypedPropertiesFollowThePropertyTable) {
    ComRef<ITypeInfo> info;
    InterfaceInfo(IID_IQELClient, &info.p);
    ASSERT_NE(nullptr, info.p);

    // Automation types that differ from the row's stored type: colours, 64-bit ids, the session object, and the
    // cipher list, a numeric row that the control reads and writes as text.
    const std::map<std::string, VARTYPE> special = {
        {"BackgroundColor", VT_UI4}, {"BorderColor", VT_UI4},  {"TextColor", VT_UI4},  {"JcmSessionId", VT_I8},
        {"ClSessionId", VT_I8},      {"Session", VT_DISPATCH}, {"SSLCiphers", VT_BSTR}};
    const std::set<std::string> readOnly = {"Connected", "Height",     "Width",         "NotificationReason",
                                            "Version",   "ClientPath", "ClientVersion", "Session"};
    std::map<MEMBERID, int> getters;
    std::map<MEMBERID, int> setters;
    for (const Member& member : Members(info.p)) {
        if (member.kind == INVOKE_FUNC || member.id < 1024) continue;
        ASSERT_LT(static_cast<std::uint32_t>(member.id - 1024), qco::kPropertyCount);
        const qco::PropertyRow& row = qco::kPropertyTable[member.id - 1024];
        const std::string name(member.name.begin(), member.name.end());
        SCOPED_TRACE(name);
        EXPECT_EQ(0, _stricmp(name.c_str(), row.name));
        const auto specialType = special.find(row.name);
        const VARTYPE expected = specialType != special.end() ? specialType->second : ExpectedPropertyType(row);
        ASSERT_EQ(1u, member.params.size());
        EXPECT_EQ(expected, member.params[0]);
        (member.kind == INVOKE_PROPERTYGET ? getters : setters)[member.id]++;
    }
    EXPECT_EQ(145u, getters.size());
    EXPECT_EQ(137u, setters.size());
    for (const auto& [id, count] : getters) {
        EXPECT_EQ(1, count);
        const bool isReadOnly = readOnly.count(qco::kPropertyTable[id - 1024].name) != 0;
        EXPECT_EQ(isReadOnly ? 0u : 1u, setters.count(id)) << qco::kPropertyTable[id - 1024].name;
    }
    // Rows that only the property bag reaches have no typed accessor.
    for (std::uint32_t id :
         {42u, 43u, 50u, 59u, 60u, 62u, 68u, 77u, 101u, 109u, 113u, 114u, 127u, 138u, 150u, 153u, 159u, 166u})
        EXPECT_EQ(0u, getters.count(static_cast<MEMBERID>(1024 + id))) << id;
}

TEST_F(TypeLibraryTest, EventsAndTheirArguments) {
    ComRef<ITypeInfo> info;
    ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(DIID__IQELClientEvents, &info));
    const std::vector<Member> events = Members(info.p);
    ASSERT_EQ(50u, events.size());
    std::map<MEMBERID, Member> byId;
    for (const Member& event : events) byId.emplace(event.id, event);
    ASSERT_EQ(1u, byId.count(DISPID_READYSTATECHANGE));
    EXPECT_EQ(L"OnReadyStateChange", byId.at(DISPID_READYSTATECHANGE).name);
    EXPECT_EQ(VT_VOID, byId.at(DISPID_READYSTATECHANGE).result);
    for (MEMBERID id = 2; id <= 50; ++id) {
        ASSERT_EQ(1u, byId.count(id)) << id;
        EXPECT_EQ(VT_HRESULT, byId.at(id).result) << id;
    }
    const std::map<MEMBERID, std::pair<std::wstring, std::vector<VARTYPE>>> table = {
        {2, {L"OnClick", {VT_I4, VT_I4, VT_I4, VT_I4}}},
        {3, {L"OnConnect", {}}},
        {17, {L"OnChannelDataReceived", {VT_BSTR}}},
        {20, {L"OnWindowCreated", {VT_I4, VT_I4, VT_I4, VT_I4, VT_I4}}},
        {35, {L"OnSessionSwitch", {VT_I8, VT_I8}}},
        {36, {L"OnSessionEventPending", {VT_I8, VT_I4}}},
        {47, {L"OnLeaseLaunchEvent", {VT_I4, VT_I4}}},
        {50, {L"OnDisconnectByBroker", {}}},
    };
    for (const auto& [id, expected] : table) {
        EXPECT_EQ(expected.first, byId.at(id).name);
        EXPECT_EQ(expected.second, byId.at(id).params) << id;
    }
}

TEST_F(TypeLibraryTest, ControlClassNamesItsInterfacesAndTheHeadlessModelIsDeclared) {
    ComRef<ITypeInfo> control;
    ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(CLSID_QELClient, &control));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, control->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    EXPECT_NE(0, attr->wTypeFlags & TYPEFLAG_FCONTROL);
    control->ReleaseTypeAttr(attr);
    bool sawSource = false;
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        ASSERT_EQ(S_OK, control->GetImplTypeFlags(i, &flags));
        HREFTYPE ref = 0;
        ComRef<ITypeInfo> implemented;
        ASSERT_EQ(S_OK, control->GetRefTypeOfImplType(i, &ref));
        ASSERT_EQ(S_OK, control->GetRefTypeInfo(ref, &implemented));
        TYPEATTR* implAttr = nullptr;
        ASSERT_EQ(S_OK, implemented->GetTypeAttr(&implAttr));
        EXPECT_EQ((flags & IMPLTYPEFLAG_FSOURCE) != 0 ? DIID__IQELClientEvents : IID_IQELClient, implAttr->guid);
        sawSource = sawSource || (flags & IMPLTYPEFLAG_FSOURCE) != 0;
        implemented->ReleaseTypeAttr(implAttr);
    }
    EXPECT_TRUE(sawSource);

    const std::pair<const IID*, size_t> model[] = {
        {&IID_ISession, 9},       {&IID_IWindows, 3},         {&IID_IWindow, 17},
        {&IID_IMouse, 3},         {&IID_IKeyboard, 2},        {&IID_IScreenShot, 12},
        {&DIID__IMouseEvents, 4}, {&DIID__IWindowEvents, 10}, {&DIID__ISessionEvents, 4}};
    for (const auto& [iid, count] : model) {
        ComRef<ITypeInfo> info;
        ASSERT_EQ(S_OK, library_->GetTypeInfoOfGuid(*iid, &info));
        TYPEATTR* typeAttr = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&typeAttr));
        const bool dispinterface = typeAttr->typekind == TKIND_DISPATCH && (typeAttr->wTypeFlags & TYPEFLAG_FDUAL) == 0;
        info->ReleaseTypeAttr(typeAttr);
        if (dispinterface) {
            EXPECT_EQ(count, Members(info.p).size());
        } else {
            ComRef<ITypeInfo> vtable;
            InterfaceInfo(*iid, &vtable.p);
            ASSERT_NE(nullptr, vtable.p);
            EXPECT_EQ(count, Members(vtable.p).size());
        }
    }
}

}  // namespace
