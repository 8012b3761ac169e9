// RSA test keys as JSON web keys, made once with Python's cryptography package (rsa.generate_private_key(65537,
// 2048)); the key numbers are written at their blob widths except the CRT numbers, at their own lengths. The
// third key has a CRT number one byte short.
#pragma once

namespace lease_test {

// Holds three RSA private keys as ready-made JSON texts, for tests that need signers with fixed
// numbers. Each constant is one string: the compiler joins the neighbouring raw literals, and they
// break at a fixed width, often inside a number, so a row cannot be edited or moved by itself. The
// kid members differ (root, other, short), which lets a test tell the keys apart. The numbers
// within one key depend on each other: if a single member changes, the private numbers no longer
// fit the modulus.
inline constexpr char kRootKey[] =
    R"({"kty":"RSA","kid":"root","n":"qZUtTZxoO76Z_FBhyOX7BSOsZqKr7EO4T6VLnjGgtHYy-zXLehh8vsflxLZJyXV4xaJez)"
    R"(msiwVSbI4Vo_iU8LymBojhESFtY-aOlg-0mOkfQLPYJC5kjHD1ukwpNZx3z7qAUcMWclP8NK0N7E-KmFpjBUCgUpVj5k3y983cDx)"
    R"(RcWXJvqxDmyIYXtV9zeksu-5Qu17Ck4tsq2shjYa9yuIf63rkQHOQCzIE0Lh-HtMTmnqgPsonQeqzjK-N2FE2Q_VN8-SfsbVwmXP)"
    R"(9usrz0zj8NmqluaeF-W4tVR8Mr3ueVNCiz8K8SwHSrryF45Okngxb-qNjyT6V3fhxXYtXVXXQ","e":"AQAB","d":"Kjy4iuMQ5)"
    R"(wiDC9_tav809UO8VdfgYDlBt7ygx-bucuQZsI3mfyOINnBNXyBT4nR6vybA3EK85lAvT7qTuvEFO23oFsJS536w-4Rx3hj783odd)"
    R"(IVXHWdn4km-t6rSOoOwVNfUH35okIex_PuStRI3cdtcEp3Y_pHZn41rNi-HZdgAyPd3sGTrNXnKrXrzPztBObPq5r_OOFfig3i4X)"
    R"(79CgdaR-E6nBpuNAgPQTO9O-LGq2JkTY8pyuanJPDD_3Vk-if0_2KRm-28RyPcm_1z5Ov_c9Pl56Cdz1JcY5LfqHE4RcPloIqNTc)"
    R"(m-zHg8m4K6ixXyrwcvA8u_fjmurKnzBwQ","p":"6WXyLrTJcWnyWQd3YYi2m-UWgZLFVkQ7OqzeTlqOZ0vb5vUCtamnzUUB-CWs)"
    R"(g_8T79K8jde_gvkx0XzNfot56J-GyuG3En5t5XpdpuVbPCXW6h7ur8AtrRvMXr-UqU_lIIM5-eDwDcyKoCCQEGOk5O6AKW2Bzfbj)"
    R"(EhOQmzYNq60","q":"ugE2x98_5DXT6QQKMx7m-SxC2_J29L9oT0Eis_dfBce8yD2pBxNQX0TATdryDV6di-RUHv5ujt1aOTzq5u)"
    R"(xlrLZiSXCzFDAS2ngkjKheI2Pyal7AmvWnDXzmlH-x4OC4nVZNP91Wba9qDb3CAYHSFQK_MYNOj9Qil2bUPnOw0HE","dp":"iQo)"
    R"(iuOnNnZnngf6wScRL9Bz-qfXTiGNno3v8y2TAWEZiR6l0fdWvgQcTsO_t61LKEfZaX65d9Dj811PAFJ0wZzXDnzwIkgNJ44OFmYj)"
    R"(xmM9e8PhYjTj5mLrJtJgoYYFXt09VqzI3wOJoQrzb2cOn_gNLnQd_P7_Gc8apEXkbbcE","dq":"jBPb-Hv1dtzewO4M7GDKWz5s)"
    R"(_41C7qCzYnRQOS4DPqwkTLy67Zwq_AQfusI3ZcAqb669dzXvduHWT6LD2LKRA5e6v0oDYyGtISA3jkJB2u8rIdZHwKtdajf0wkLE)"
    R"(Z_F0tvDGbmE29JWVDdIpJ89nsfEGobgcUw7UGicTkhC4SNE","qi":"gPuIVM2DaL6T-9cIlkz03t1xH-TA2QvlWdB6Jl68CqoO-)"
    R"(uQPwFDY5qR6pIuEnqdwA66v9siZl0NDK4jBNWp6gQOJws_-peuF45bUTlqywNxo2gzXZPpPjTgL9FO_59q5CS8p2rW7tJLKfNRka)"
    R"(U5BFteB-ILjIY1s-p9sAQxFAmA"})";

// Shares only its public exponent with the root key, so a signature made with one of them does not
// verify with the other. The numbers are base64url without padding: '-' and '_' take the places of
// '+' and '/', and no '=' follows. The lengths follow from the byte widths: n has 256 bytes, 2048
// bits at 6 per character, hence 342 characters, and each CRT number here has 128 bytes, hence 171
// characters.
inline constexpr char kOtherKey[] =
    R"({"kty":"RSA","kid":"other","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq0)"
    R"(0dWRB4zDz7hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g)"
    R"(6Jb2o4_7xVhdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9d)"
    R"(jsLbcANpmoWc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","d":"SMZmM103)"
    R"(HWxSUbUmlLVJyQ0rPtPnVBEFOC8SjK0z3PKyJIY0AGTtwZYKr_Br0SozZLtnhpc_PJ2_kbdyXl948LheIIdez940kFFjg1sEykjE)"
    R"(WkIdd9uFm_pU4ga8Jvd3UPCL38bAN_4yXsGsBH19UVch8Q_Uz8MpLn-jIfFZf3LEa7GC6IdtiJ5cJcWAvKrz98K210shB1xPga-l)"
    R"(uRLPDVIm74KNXgdB4Z42cyY_7q_wjqvoDrkLWrIll_MU85hFtCgScKCGm5jDds4k7kbUtx7Bj9f3e1lv2m3a4ZHNCEjK9zXP7Idr)"
    R"(kdL_1LIBsSbdxxPOMnNYe35v8yq05cX7iQ","p":"19E6c16bYEOMRl9ThgdP6W07mWdGNEkLigwXKr6tbg5a3aq1RbB-6FEDuYQ)"
    R"(Z24td6kKATW4gbGeazpON2v0VfOha8WnRQKzExSnIVVqqO8sc95jmbt8GML3rCluqd61RQb9YfvjBFzFW8oCtoECe1Z58qHKc97b)"
    R"(sP1tQEIt8ryU","q":"vue0yJxGvsbBoEifqsM7jAYCaYueDVmO9g-8akp2L2YlbexBSMr0_Pe8g7yh5WN9tAq2Nvd3CWuS8-e2R)"
    R"(_T4H8DrsLRF6wH4Yq80E0ZkC9GA-5RY02slXnXL2y4FrTJISFs3SphZMIloe9BPXlA0w2px4aTxMidPtXrR4cVW5Mc","dp":"dw)"
    R"(3TubsR6Yu5wURq9f_opHN-skRXZRZ6iB_dU9Y2JAVFOQ0nzJbtm0i9zkRCY2tBVq5yysQanNKWgqjBU3HTvcEMEir2pT_pmH5RJk)"
    R"(zKpguJIkk1rSnY52CNXXxt0HFK5wMgVYLyOdIdDc_QeBvNwzgXunDniHtfXiAITeg00wU","dq":"KMi1jZodXwp1OTnqqn-VDCA)"
    R"(IieXi-TUl3pmUBh0sTIoE-wvbEqMRXa3LX1WAPNJZe4pCTVHm42NQ_LyG666BB7-eWpzYxxEfsG1_sZJ7My8p4BVcOKaOUDTYPVY)"
    R"(CrnKskJC0KkKL41unr7PcEOkPrKPj-nHTeYR-eeXoStRu8Oc","qi":"WM4_oxLCOvRPMUEeC2G0TMB1LMAmtE14MTl3bt4CeEWo)"
    R"(b7hei5YKYoNVHJCDl5GNBjI--K_8F3X_mAHFmVQeB4Ah7-LBsoffQOF74Ym-P0X07oh1eTBloaLmci6SUdE14JbBQXJKSaYV1kvJ)"
    R"(1W2xFw-utuYvyrIJYFnkKqx8vm8"})";

// In this key dp and dq have 170 characters each, which is 127 bytes, while p, q and qi have 171,
// which is 128. A reader that fills a fixed 128-byte big-endian field has to put such a number at
// the right end, with a zero byte in front; copied to the left end it would be 256 times too
// large. The two keys above cannot show that mistake, because their CRT numbers fill the field. A
// replacement must keep this property, which a freshly made key seldom has.
inline constexpr char kShortCrtKey[] =
    R"({"kty":"RSA","kid":"short","n":"q29DzFzCkls5Rv0a6jO9nB4gy9aty6BwHE059Xv_FXs-JdBWB2dzzkR6HstVezQQ6Yta)"
    R"(3MAG3XJnhl9jdkschb6Sk0yngkMDF_HWL7RAfBKDHceTb9ctbLiDL0L8K03g0XXcph-_toX5XQH2bMfRTnx8K4gec01OKpxt80BY)"
    R"(ScndeOjPMHW9QTE2F4x2nMvCW775E3U9UC7EZZY6Op4WYDU6wpZLrlIq69juCA-pUS-dthwlX8YySgD1elpvMpPwENE1ieUxOVYo)"
    R"(XzJg7HNZWLbcmiwT1SOTwk-0j6k82CG8iKpcns4-R79qsLcxyzVoXln3SxTMlbGdFQ9o0b7wtQ","e":"AQAB","d":"AiKYhd-A)"
    R"(at9-UbJjgakGtdP1CGkntQr4zJ20advbueMy5Pyr6Epu7LP5bg_jYilF4VEnxUBFivNBHjnAHL4Fvms4xYVYpr2kuKdB6-PYdeQz)"
    R"(Ig2VT3kMxJ22OAaBDOo4oEqvu93N9knlvhNN4dVJzQitzxfJvl30A6Pp_OtMI4j5xa70goA2GYOrqT6taqlIsuGCjnsWoHNPlSMD)"
    R"(_bdI0rm74zoiGdX-M3ZP351TToprfZ6sdBB9tXs7wkKO2N5g1Ucl0K_mc8ljoBM06MXupNIM5l8SG588meE3tsjLmOC1aWRi8spu)"
    R"(x4VhbTA5gWWdxG4Xq7aa17WbE9nhu99ihw","p":"2UQt2vJvRTIK4p6Bjm00ga4p8LMFWjikfoqHMZ1-9nYN3NFB9XZfF1QX8_T)"
    R"(iW81k_LcLGiAccNOaNrj3BsksMNxB43K_8giVbo4opzQVk-zrnX3dKCkn-2nEsHd6swPf1ZYEonMwTX-V6_1iS4gkmd56v0KkCnC)"
    R"(ixOWxx6bnsRs","q":"yf9fTSakb81xIB2IUjQeENwPbC2yladPNyGYkzsbjCME2jpWWy8F9M7NovWfUtjHSLdhb-yei97sQfuSq)"
    R"(6hIAaL8j-sDGbcPQanYKl0TJuHukOO3eOzZfuJJN5fEE0XVZd2VAhgdXqRg246RZCtmdho22-KM6nFG9-2T5K0T0m8","dp":"ud)"
    R"(yZXbQHfCpTJYpzSmQhhs53EnITIhtSnO3kuY0CD9TuBvj8c__PWSWXWBsliWMsAQSVesP9kId0ZVvV9vgh1aqWsvx3N5YgP3NdU6)"
    R"(w6yVDkPtZtWu3aRjk1CcEsNfgag5zSWiYwLBv5JOieLf9JUFgCqZtYuZWhqM7WRvWBPw","dq":"U6Np0ogtjh2CucmAqIjr6g80)"
    R"(U5aYW17rbeh7RHs07NGTMMj2-Mp_rN30R4VscuFPosxLjAxtmXy0Vp3UHT-QkRzrdqvYnM0vhADPgLsJMxBZt6SSU3--jssjheFR)"
    R"(TqmbspININDbWFS3xjFCAjf2NPClxmYH8wr0V7QHiKghjQ","qi":"VbzZCSYof3GtkYP2PszH2c0WojkDAMnIM0nDjqHn2lgiSO)"
    R"(KRiK1oPf7agx2tlQ86P7GbTktZNtNm4tUQiSTEOgA-M5Lt5lb4vY_Kg4mDsohyLoJYL_oo40bswLazktPxNot7F8Zi3pvjKd01ly)"
    R"(E3-EVDw_-zawbM7o1XKc2Tm_I"})";

}  // namespace lease_test
