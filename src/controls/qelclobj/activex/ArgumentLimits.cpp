#include "controls/qelclobj/activex/ArgumentLimits.h"

#include "qco/QcoInstance.h"
#include "qco/QcoPropApi.h"

std::uint32_t IsArgWithinLimit(const void* text, std::uint32_t kind, std::uint32_t limit) {
    if (text == nullptr || limit == 0) return 0;
    std::uint32_t count = 0;
    if (kind == kArgAnsi) {
        for (const char* c = static_cast<const char*>(text); *c != '\0'; ++c)
            if (++count >= limit) return 0;
        return 1;
    }
    if (kind == kArgWide) {
        for (const wchar_t* c = static_cast<const wchar_t*>(text); *c != L'\0'; ++c)
            if (++count >= limit) return 0;
        return 1;
    }
    return 0;
}

QcoStatus ValidateArg(QcoInstance instance, const void* text, std::uint32_t kind, std::uint32_t limit) {
    if (IsArgWithinLimit(text, kind, limit) == 1) return QcoCode::kOk;
    QcoInst_SetLastError(instance, QcoCode::kBadArgumentTypeOrLength);
    return QcoCode::kBadArgumentTypeOrLength;
}

QcoStatus ValidateArgById(QcoInstance instance, std::uint32_t id, const void* text, std::uint32_t kind) {
    std::uint32_t limit = 0;
    if (QcoPropTab_GetMaxLenById(id, &limit) == QcoCode::kNotFound) return QcoCode::kOk;
    return ValidateArg(instance, text, kind, limit);
}

QcoStatus ValidateArgByName(QcoInstance instance, const wchar_t* name, const void* text, std::uint32_t kind) {
    std::uint32_t limit = 0;
    if (name == nullptr || QcoPropTab_GetMaxLenByNameW(name, &limit) != QcoCode::kOk) return QcoCode::kOk;
    return ValidateArg(instance, text, kind, limit);
}
