// Virtual-channel members: the channels a session opens, the data a page sends and reads on them, their numbers,
// names, flags and limits, and a channel's link to a named pipe. Channel data travels in one of three forms on the
// page side: text of the thread's code page, hexadecimal digits, or a BSTR whose bytes are the data.
#include <cstring>
#include <string>

#include "controls/qelclobj/activex/ArgumentLimits.h"
#include "controls/qelclobj/activex/MemberForms.h"
#include "controls/qelclobj/activex/SecureString.h"
#include "controls/qelclobj/activex/WideBuffer.h"
#include "qco/HexText.h"
#include "qco/QcoInstance.h"
#include "qco/SessionOps.h"
#include "runtime/Owners.h"

namespace {

// A channel name is at most 7 characters; the channel list at most 1023.
constexpr std::uint32_t kChannelNameLimit = 8;
constexpr std::uint32_t kChannelListLimit = 1024;
constexpr std::uint32_t kChannelNameBytes = 8;

// The name check: 0, or 141 recorded as the last error.
QcoStatus CheckChannelName(QcoInstance instance, BSTR name) {
    return ValidateArg(instance, name, kArgWide, kChannelNameLimit);
}

// The channel-name form: the name check (141 as the HRESULT itself), the zone gate, the name in ANSI, then
// `operation`(instance, name) -> status through ReturnError.
template <typename Operation>
HRESULT WithChannelName(CQELClient& control, BSTR name, Operation&& operation) {
    if (CheckChannelName(control.Instance(), name) != QcoCode::kOk)
        return static_cast<HRESULT>(QcoCode::kBadArgumentTypeOrLength);
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    return GuardSecureStrings([&] {
        const CSecureAnsiString channel(&name);
        const QcoStatus status =
            channel.Text() == nullptr ? QcoCode::kNoResultString : operation(control.Instance(), channel.Text());
        return control.ReturnError(status);
    });
}

// A getter that hands its output to the client object: 10 for a null output, without a call.
template <typename Out, typename Operation>
HRESULT ChannelGetter(CQELClient& control, Out* out, Operation&& operation) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    if (out == nullptr) return control.ReturnError(QcoCode::kBadArgument);
    std::uint32_t value = 0;
    const QcoStatus status = operation(control.Instance(), &value);
    if (status == QcoCode::kOk) *out = static_cast<Out>(value);
    return control.ReturnError(status);
}

// The ANSI name of a channel by index, as a BSTR.
template <typename Read>
HRESULT ChannelNameAt(CQELClient& control, LONG index, BSTR* name, Read&& read) {
    if (const HRESULT refused = control.ZoneGate(); refused != S_OK) return refused;
    if (name == nullptr) return control.ReturnError(QcoCode::kBadArgument);
    char ansi[kChannelNameBytes + 1] = {};
    QcoStatus status = read(control.Instance(), static_cast<std::uint32_t>(index), ansi, kChannelNameBytes);
    if (status == QcoCode::kOk) {
        *name = BstrFromAnsi(ansi);
        if (*name == nullptr) status = QcoCode::kNoResultString;
    }
    return control.ReturnError(status);
}

// The bytes that SendChannelData sends, by the data's form; 10 for data that does not fit its form.
QcoStatus TextBytes(BSTR data, LONG size, WipedBuffer& bytes) {
    const UINT length = ::SysStringLen(data);
    UINT characters = length;
    if (size != 0) {
        if (size % 2 != 0 || static_cast<UINT>(size / 2) > length) return QcoCode::kBadArgument;
        characters = static_cast<UINT>(size / 2);
    }
    if (characters < 1) return QcoCode::kBadArgument;
    CSecureAnsiString ansi;
    ansi.AssignWide(data, characters);
    if (ansi.Text() == nullptr) return QcoCode::kNoResultString;
    bytes = WipedBuffer(ansi.Text(), ansi.Length());
    return QcoCode::kOk;
}

QcoStatus HexBytes(BSTR data, LONG size, WipedBuffer& bytes) {
    const UINT length = ::SysStringLen(data);
    std::uint32_t digits = 0;
    if (size == 0) {
        if (QcoUtil_CheckWideHex(data, -1, &digits) != QcoCode::kOk) return QcoCode::kBadArgument;
    } else {
        // The digits must lie inside the text as well as be digits.
        if (size % 2 != 0 || static_cast<UINT>(size / 2) > length) return QcoCode::kBadArgument;
        if (QcoUtil_CheckWideHex(data, size / 2, &digits) != QcoCode::kOk) return QcoCode::kBadArgument;
    }
    if (digits % 2 != 0 || digits < 2) return QcoCode::kBadArgument;
    CSecureAnsiString ansi;
    ansi.AssignWide(data, digits);
    if (ansi.Text() == nullptr) return QcoCode::kNoResultString;
    bytes = WipedBuffer(digits / 2);
    std::uint32_t decoded = 0;
    const QcoStatus status = QcoUtil_HexToBytes(ansi.Text(), digits, bytes.Data(), digits / 2, &decoded);
    if (status != QcoCode::kOk) return QcoCode::kBadArgument;
    bytes.Resize(decoded);
    return QcoCode::kOk;
}

QcoStatus RawBytes(BSTR data, LONG size, WipedBuffer& bytes) {
    const UINT length = ::SysStringByteLen(data);
    UINT count = length;
    if (size != 0) {
        if (static_cast<UINT>(size) > length) return QcoCode::kBadArgument;
        count = static_cast<UINT>(size);
    }
    if (count == 0) return QcoCode::kBadArgument;
    bytes = WipedBuffer(data, count);
    return QcoCode::kOk;
}

QcoStatus BytesToSend(BSTR data, LONG size, std::uint32_t type, WipedBuffer& bytes) {
    if (data == nullptr || size < 0) return QcoCode::kBadArgument;
    switch (type) {
        case DataTypeString: return TextBytes(data, size, bytes);
        case DataTypeBinaryString: return HexBytes(data, size, bytes);
        case DataTypeBinary: return RawBytes(data, size, bytes);
    }
    return QcoCode::kBadArgument;
}

// The data read from a channel in the form the page asked for.
QcoStatus DataAsBstr(const std::uint8_t* data, std::uint32_t count, std::uint32_t type, BSTR* out) {
    switch (type) {
        case DataTypeString: {
            std::string text(reinterpret_cast<const char*>(data), count);
            *out = BstrFromAnsi(text.c_str());
            WipeMemory(text.data(), text.size());
            return *out != nullptr ? QcoCode::kOk : QcoCode::kNoResultString;
        }
        case DataTypeBinaryString: {
            std::string hex(2 * static_cast<size_t>(count) + 1, '\0');
            std::uint32_t length = 0;
            const QcoStatus status =
                QcoUtil_BytesToHex(data, count, hex.data(), static_cast<std::uint32_t>(hex.size()), &length);
            if (status != QcoCode::kOk) return status;
            *out = BstrFromAnsi(hex.c_str());
            return *out != nullptr ? QcoCode::kOk : QcoCode::kNoResultString;
        }
        case DataTypeBinary: {
            SAFEARRAY* vector = ::SafeArrayCreateVector(VT_UI1, 0, count);
            if (vector == nullptr) return QcoCode::kNoMemory;
            void* cells = nullptr;
            if (SUCCEEDED(::SafeArrayAccessData(vector, &cells))) {
                if (count != 0) std::memcpy(cells, data, count);
                ::SafeArrayUnaccessData(vector);
            }
            const HRESULT made = ::BstrFromVector(vector, out);
            ::SafeArrayDestroy(vector);
            return SUCCEEDED(made) ? QcoCode::kOk : QcoCode::kBadArgument;
        }
    }
    return QcoCode::kBadArgument;
}

}  // namespace

STDMETHODIMP CQELClient::CreateChannels(BSTR channels, LONG* code) {
    if (ValidateArg(instance_, channels, kArgWide, kChannelListLimit) != QcoCode::kOk)
        return static_cast<HRESULT>(QcoCode::kBadArgumentTypeOrLength);
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    return GuardSecureStrings([&] {
        const CSecureAnsiString list(&channels);
        const QcoStatus status =
            list.Text() == nullptr ? QcoCode::kNoResultString : QcoCreateChannels(instance_, list.Text());
        if (code != nullptr) *code = static_cast<LONG>(status);
        return ReturnError(status);
    });
}

STDMETHODIMP CQELClient::SendChannelData(BSTR name, BSTR data, LONG size, QELVCDataType type, LONG* code) {
    return WithChannelName(*this, name, [&](QcoInstance instance, const char* channel) {
        WipedBuffer bytes;
        QcoStatus status = BytesToSend(data, size, RawEnum(type), bytes);
        if (status == QcoCode::kOk)
            status = QcoSendChannelData(instance, channel, bytes.Data(), static_cast<std::uint32_t>(bytes.Size()));
        if (code != nullptr) *code = static_cast<LONG>(status);
        return status;
    });
}

STDMETHODIMP CQELClient::GetChannelData(BSTR name, QELVCDataType type, BSTR* data) {
    return WithChannelName(*this, name, [&](QcoInstance instance, const char* channel) {
        if (data == nullptr) return QcoCode::kBadArgument;
        std::uint32_t stored = 0;
        std::uint32_t size = 0;
        QcoStatus status = QcoGetChannelDataType(instance, channel, &stored);
        if (status == QcoCode::kOk) status = QcoGetChannelDataSize(instance, channel, &size);
        if (status != QcoCode::kOk || size == 0) return status;
        // Data that arrived as hexadecimal text stay hexadecimal text for a page that asks for text.
        std::uint32_t form = RawEnum(type);
        if (form == DataTypeString && stored == DataTypeBinaryString) form = DataTypeBinaryString;

        WipedBuffer buffer(static_cast<size_t>(size) + 1);
        std::uint32_t count = 0;
        status = QcoGetChannelData(instance, channel, buffer.Data(), size, &count);
        if (status != QcoCode::kOk) return status;
        return DataAsBstr(buffer.Data(), count < size ? count : size, form, data);
    });
}

STDMETHODIMP CQELClient::CreateChannelComms(BSTR name, BSTR pipe, VARIANT_BOOL* success) {
    if (name == nullptr || pipe == nullptr || success == nullptr) return ReturnError(QcoCode::kBadArgument);
    if (const HRESULT refused = ZoneGate(); refused != S_OK) return refused;
    *success = VARIANT_FALSE;
    return GuardSecureStrings([&] {
        const CSecureAnsiString channel(&name);
        const CSecureAnsiString pipeName(&pipe);
        QcoStatus status = QcoCode::kBadArgument;
        if (channel.Text() == nullptr || pipeName.Text() == nullptr) {
            status = QcoCode::kNoResultString;
        } else if (*channel.Text() != '\0' && *pipeName.Text() != '\0') {
            std::uint32_t opened = 0;
            status = QcoCreateChannelComms(instance_, channel.Text(), pipeName.Text(), &opened);
            *success = ToVariantBool(opened != 0);
        }
        return ReturnError(status);
    });
}

STDMETHODIMP CQELClient::SetChannelFlags(BSTR name, LONG flags, LONG* code) {
    return WithChannelName(*this, name, [&](QcoInstance instance, const char* channel) {
        const QcoStatus status = QcoSetChannelFlags(instance, channel, static_cast<std::uint32_t>(flags));
        if (code != nullptr) *code = static_cast<LONG>(status);
        return status;
    });
}

namespace {

// A getter by channel name that hands its output to the client object.
template <typename Out, typename Read>
HRESULT NamedChannelGetter(CQELClient& control, BSTR name, Out* out, Read&& read) {
    return WithChannelName(control, name, [&](QcoInstance instance, const char* channel) {
        if (out == nullptr) return QcoCode::kBadArgument;
        std::uint32_t value = 0;
        const QcoStatus status = read(instance, channel, &value);
        if (status == QcoCode::kOk) *out = static_cast<Out>(value);
        return status;
    });
}

}  // namespace

STDMETHODIMP CQELClient::GetChannelNumber(BSTR name, LONG* number) {
    return NamedChannelGetter(*this, name, number, QcoGetChannelNumber);
}
STDMETHODIMP CQELClient::GetGlobalChannelNumber(BSTR name, LONG* number) {
    return NamedChannelGetter(*this, name, number, QcoGetGlobalChannelNumber);
}
STDMETHODIMP CQELClient::GetChannelFlags(BSTR name, LONG* flags) {
    return NamedChannelGetter(*this, name, flags, QcoGetChannelFlags);
}
STDMETHODIMP CQELClient::GetChannelDataSize(BSTR name, LONG* size) {
    return NamedChannelGetter(*this, name, size, QcoGetChannelDataSize);
}
STDMETHODIMP CQELClient::GetChannelDataType(BSTR name, QELVCDataType* type) {
    return NamedChannelGetter(*this, name, type, QcoGetChannelDataType);
}

STDMETHODIMP CQELClient::GetChannelCount(LONG* count) { return ChannelGetter(*this, count, QcoGetChannelCount); }
STDMETHODIMP CQELClient::GetGlobalChannelCount(LONG* count) {
    return ChannelGetter(*this, count, QcoGetGlobalChannelCount);
}
STDMETHODIMP CQELClient::GetMaxChannelCount(LONG* count) { return ChannelGetter(*this, count, QcoGetMaxChannelCount); }
STDMETHODIMP CQELClient::GetMaxChannelWrite(LONG* size) { return ChannelGetter(*this, size, QcoGetMaxChannelWrite); }
STDMETHODIMP CQELClient::GetMaxChannelRead(LONG* size) { return ChannelGetter(*this, size, QcoGetMaxChannelRead); }

STDMETHODIMP CQELClient::GetChannelName(LONG index, BSTR* name) {
    return ChannelNameAt(*this, index, name, QcoGetChannelName);
}
STDMETHODIMP CQELClient::GetGlobalChannelName(LONG index, BSTR* name) {
    return ChannelNameAt(*this, index, name, QcoGetGlobalChannelName);
}
