/*
 * Matches a policy name against a small table, ignoring case, and stores its enum value; on null
 * or an unknown name it returns false and leaves `*policy` untouched.
 */
#include "Policy.h"

#include <windows.h>

bool ParseCipherPolicy(const char* text, CipherPolicy* policy) {
    struct Row {
        const char* name;
        CipherPolicy policy;
    };
    static constexpr Row kRows[] = {
        {"COM", CipherPolicy::Commercial},
        {"GOV", CipherPolicy::Government},
        {"ALL", CipherPolicy::All},
    };
    if (text == nullptr) return false;
    for (const Row& row : kRows) {
        if (::lstrcmpiA(text, row.name) == 0) {
            *policy = row.policy;
            return true;
        }
    }
    return false;
}
