// Documents made by make_documents.py with Python's cryptography package from the keys of TestKeys.h:
// signatures are RS256 over the compact serialisation of the signed member; the lease is AES-256-CBC
// under a key text wrapped with RSA-OAEP (SHA-1) for kRootKey.
#pragma once

namespace lease_test {

inline constexpr char kKeySignedByRoot[] =
    R"({"key":{"kty":"RSA","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq00dWRB4z)"
    R"(Dz7hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g6Jb2o4_)"
    R"(7xVhdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcAN)"
    R"(pmoWc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","owningEntity":"Gate)"
    R"(way","kid":"gw-key-1"},"signature":{"alg":"RS256","kid":"https://keys.example/trust/root","value":"l)"
    R"(IGT_6SZrrlJn6G-TTOdWcgnPloDuywwKmlh9Z7zSTtoe-UiWb42nijT3p-2SXmP1WfgkphH7VwuBQu6daX4WZCfedB3w3E0_FPh5)"
    R"(HcHlSeODzpqnbNYuZBNpiNmGAaMGsfYV_D4vNFkDFN-wFR7yDqI8E2k2GySf_B2u6wxBf5SIko1SVuxMzcotH99r2xrb5rYS_cA0)"
    R"(SQki-S41d6XwxLxKDZAdAZvMyFUuyxowHnBfJTl1ZG8kE_PRlh3sHRVnXezihmTyG3Os9knfQAkUanEdhIXLGGZlMLxRWkeVgXZo)"
    R"(nkUI1XDGS49AeelzYNPAXKbv003iH6jHFJtfSuFWg"},"previousSignature":{"alg":"RS256","kid":"root","value":)"
    R"("C1SEZ6A75QaQDgPFBOLEegMNETkWXk3reaJw-gItkhERFKIB6bWtmUQ0FEeubgvdAMi4OSSUZ0h5tUvajwrz-IdQnxhmrf0Hsz0)"
    R"(_sjQePG1oEmOVvV1smUYfcs5YSj74F07MM8XpdSnJsOWSYXirdHYu2gMgeN1jslyJP0BADq6EBBSyzk7qtSBOJ9HKPB5jTVNEjej)"
    R"(ntpQyjVEyPX26SDAMYeGuJ8Kjvpt1h1QQjdewz7iN96n-IMBpGvJigidcacdA_JX6M83XcLtJqXIu0OFKUFjJ6nPIF3tFuBgc92a)"
    R"(fQY19Ps1QzOptL8OlSrLB28DdIQrrefaZMIH134RseQ"}})";

inline constexpr char kKeySignedByPreviousRoot[] =
    R"({"key":{"kty":"RSA","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq00dWRB4z)"
    R"(Dz7hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g6Jb2o4_)"
    R"(7xVhdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcAN)"
    R"(pmoWc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","owningEntity":"Gate)"
    R"(way","kid":"gw-key-1"},"signature":{"kid":"absent","value":"C1SEZ6A75QaQDgPFBOLEegMNETkWXk3reaJw-gIt)"
    R"(khERFKIB6bWtmUQ0FEeubgvdAMi4OSSUZ0h5tUvajwrz-IdQnxhmrf0Hsz0_sjQePG1oEmOVvV1smUYfcs5YSj74F07MM8XpdSnJ)"
    R"(sOWSYXirdHYu2gMgeN1jslyJP0BADq6EBBSyzk7qtSBOJ9HKPB5jTVNEjejntpQyjVEyPX26SDAMYeGuJ8Kjvpt1h1QQjdewz7iN)"
    R"(96n-IMBpGvJigidcacdA_JX6M83XcLtJqXIu0OFKUFjJ6nPIF3tFuBgc92afQY19Ps1QzOptL8OlSrLB28DdIQrrefaZMIH134Rs)"
    R"(eQ"},"previousSignature":{"kid":"root","value":"lIGT_6SZrrlJn6G-TTOdWcgnPloDuywwKmlh9Z7zSTtoe-UiWb42)"
    R"(nijT3p-2SXmP1WfgkphH7VwuBQu6daX4WZCfedB3w3E0_FPh5HcHlSeODzpqnbNYuZBNpiNmGAaMGsfYV_D4vNFkDFN-wFR7yDqI)"
    R"(8E2k2GySf_B2u6wxBf5SIko1SVuxMzcotH99r2xrb5rYS_cA0SQki-S41d6XwxLxKDZAdAZvMyFUuyxowHnBfJTl1ZG8kE_PRlh3)"
    R"(sHRVnXezihmTyG3Os9knfQAkUanEdhIXLGGZlMLxRWkeVgXZonkUI1XDGS49AeelzYNPAXKbv003iH6jHFJtfSuFWg"}})";

inline constexpr char kKeyChangedAfterSigning[] =
    R"({"key":{"kty":"RSA","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq00dWRB4z)"
    R"(Dz7hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g6Jb2o4_)"
    R"(7xVhdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcAN)"
    R"(pmoWc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","owningEntity":"Conn)"
    R"(ector","kid":"gw-key-1"},"signature":{"alg":"RS256","kid":"https://keys.example/trust/root","value":)"
    R"("lIGT_6SZrrlJn6G-TTOdWcgnPloDuywwKmlh9Z7zSTtoe-UiWb42nijT3p-2SXmP1WfgkphH7VwuBQu6daX4WZCfedB3w3E0_FP)"
    R"(h5HcHlSeODzpqnbNYuZBNpiNmGAaMGsfYV_D4vNFkDFN-wFR7yDqI8E2k2GySf_B2u6wxBf5SIko1SVuxMzcotH99r2xrb5rYS_c)"
    R"(A0SQki-S41d6XwxLxKDZAdAZvMyFUuyxowHnBfJTl1ZG8kE_PRlh3sHRVnXezihmTyG3Os9knfQAkUanEdhIXLGGZlMLxRWkeVgX)"
    R"(ZonkUI1XDGS49AeelzYNPAXKbv003iH6jHFJtfSuFWg"},"previousSignature":{"alg":"RS256","kid":"root","value)"
    R"(":"C1SEZ6A75QaQDgPFBOLEegMNETkWXk3reaJw-gItkhERFKIB6bWtmUQ0FEeubgvdAMi4OSSUZ0h5tUvajwrz-IdQnxhmrf0Hs)"
    R"(z0_sjQePG1oEmOVvV1smUYfcs5YSj74F07MM8XpdSnJsOWSYXirdHYu2gMgeN1jslyJP0BADq6EBBSyzk7qtSBOJ9HKPB5jTVNEj)"
    R"(ejntpQyjVEyPX26SDAMYeGuJ8Kjvpt1h1QQjdewz7iN96n-IMBpGvJigidcacdA_JX6M83XcLtJqXIu0OFKUFjJ6nPIF3tFuBgc9)"
    R"(2afQY19Ps1QzOptL8OlSrLB28DdIQrrefaZMIH134RseQ"}})";

inline constexpr char kKeySignedByOther[] =
    R"({"key":{"kty":"RSA","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq00dWRB4z)"
    R"(Dz7hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g6Jb2o4_)"
    R"(7xVhdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcAN)"
    R"(pmoWc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","owningEntity":"Gate)"
    R"(way","kid":"gw-key-1"},"signature":{"kid":"root","value":"C1SEZ6A75QaQDgPFBOLEegMNETkWXk3reaJw-gItkh)"
    R"(ERFKIB6bWtmUQ0FEeubgvdAMi4OSSUZ0h5tUvajwrz-IdQnxhmrf0Hsz0_sjQePG1oEmOVvV1smUYfcs5YSj74F07MM8XpdSnJsO)"
    R"(WSYXirdHYu2gMgeN1jslyJP0BADq6EBBSyzk7qtSBOJ9HKPB5jTVNEjejntpQyjVEyPX26SDAMYeGuJ8Kjvpt1h1QQjdewz7iN96)"
    R"(n-IMBpGvJigidcacdA_JX6M83XcLtJqXIu0OFKUFjJ6nPIF3tFuBgc92afQY19Ps1QzOptL8OlSrLB28DdIQrrefaZMIH134RseQ)"
    R"("}})";

inline constexpr char kLeaseSigned[] =
    R"({"document":{"manifest":{"leaseId":"L-1","validTo":"2030-01-01T00:00:00Z"},"payload":"x"},"signature)"
    R"(s":[{"signature":"Jx6EIiA3gSHIjZBQBumM-eKL4fVaSqyaj-zYPwgWpOi7T0H3Ar2pNn4BjSwpkJSVRPoXc5lX9dWbUzYp5Y)"
    R"(P201gfc4Wlq57hJDyG8aVEzeHf6LWB_3WbcATSM-urbWEL0I97e9C48Ld_DxTUNjAcuNVoAaNBUlJT3QrNz-yQta2W20ZNlaPx8U)"
    R"(Lac8C_XipJM-1ji5MQxrGoCHFNwU1XCoRI6dBhJvsX6-QxYaKEkO67TLD-80sa8b5dBQinfeB_jkt4CV3MnGc5Zd8UQl0m7nTS2U)"
    R"(_g_h8wWwbFGqYsGcE_geI5Z_h7nGRLtEepzsnGw8DNfD7mJWzpOLddTvKs4Q"}]})";

inline constexpr char kSessionResult[] =
    R"({"validateSessionResult":{"status":"valid","reason":"ok","text":"café"},"signingEntityPublicKey":{"k)"
    R"(ey":{"kty":"RSA","n":"oPCflZqfm_ZJxcFOAzHxa9eBbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA_LYz1Saq00dWRB4zDz7)"
    R"(hNPkpWIHl7IaAFc_H5k9itJ7uVuVVywNBbTtn-sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnqqizZgyPMFH9YOH_g6Jb2o4_7xV)"
    R"(hdW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL36AElb2y-A0XXhWo9-Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcANpmo)"
    R"(Wc2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZww","e":"AQAB","owningEntity":"Gateway)"
    R"(","kid":"gw-key-1"},"signature":{"alg":"RS256","kid":"https://keys.example/trust/root","value":"lIGT)"
    R"(_6SZrrlJn6G-TTOdWcgnPloDuywwKmlh9Z7zSTtoe-UiWb42nijT3p-2SXmP1WfgkphH7VwuBQu6daX4WZCfedB3w3E0_FPh5HcH)"
    R"(lSeODzpqnbNYuZBNpiNmGAaMGsfYV_D4vNFkDFN-wFR7yDqI8E2k2GySf_B2u6wxBf5SIko1SVuxMzcotH99r2xrb5rYS_cA0SQk)"
    R"(i-S41d6XwxLxKDZAdAZvMyFUuyxowHnBfJTl1ZG8kE_PRlh3sHRVnXezihmTyG3Os9knfQAkUanEdhIXLGGZlMLxRWkeVgXZonkU)"
    R"(I1XDGS49AeelzYNPAXKbv003iH6jHFJtfSuFWg"},"previousSignature":{"alg":"RS256","kid":"root","value":"C1)"
    R"(SEZ6A75QaQDgPFBOLEegMNETkWXk3reaJw-gItkhERFKIB6bWtmUQ0FEeubgvdAMi4OSSUZ0h5tUvajwrz-IdQnxhmrf0Hsz0_sj)"
    R"(QePG1oEmOVvV1smUYfcs5YSj74F07MM8XpdSnJsOWSYXirdHYu2gMgeN1jslyJP0BADq6EBBSyzk7qtSBOJ9HKPB5jTVNEjejntp)"
    R"(QyjVEyPX26SDAMYeGuJ8Kjvpt1h1QQjdewz7iN96n-IMBpGvJigidcacdA_JX6M83XcLtJqXIu0OFKUFjJ6nPIF3tFuBgc92afQY)"
    R"(19Ps1QzOptL8OlSrLB28DdIQrrefaZMIH134RseQ"}},"signature":{"value":"IV4x6Q_yeTAW-uF3zVbAbCWPMvxZr1IyNi)"
    R"(f96tIBC3FqtOVU2dCo-Hm1GbNHfPtpxldHg86SeT5j6hDr5o_IbyDAH5RWa9lWLB-L_cnrJx4Ewa-m3BPrzbQt79SFoOKy0b69SM)"
    R"(25sy5pbMznBdNlIKrl1uU7s-zBz1vRI0-F6hzc5pmHq3_HD9kO1xbx6WhHbqJIslqn5aoXX723VRCOaWVmCD_OvUcYYEgtgKgfYU)"
    R"(HEyfVRPisE51Y_x_y-gzrvPuLHuor1u8Ha4jRFP8kaCt8xkeklAfW9eSvnvLTk_EpaaaoJgbvfBcy3qRnV6mq4c-lSqDYf40rQ5r)"
    R"(O4cku_7Q"}})";

inline constexpr char kLease[] =
    R"({"document":{"manifest":{"leaseId":"L-7","b":1,"a":2},"compReferences":["c1"],"payload":"ZGVmZ2hpamt)"
    R"(sbW5vcHFyc1exvmsN4ej6Wv3jcVEbBY6B4Xqzgmf97gPzPJQKU0XXTyRWqBhblJwiSukWPxmZQki2BL8ccVNrpCN8Ju30-6ue6_o)"
    R"(pZvGaSZ1uzGFilqRb"},"signatures":[],"connectionLeaseKeys":[{"encryptedForEntity":"EndpointDevice","a)"
    R"(lg":"RSA-OAEP","kid":"root","key":"g0Dxcitcy6UGsw0eiex88P36fBueYTZI4HFTNTfcUsyb4Wz0lzPnIL1wnjOCxu7Au)"
    R"(8m2-JzD1IIsxzZusClIlCTgdXMKJ30zHXl2bJPfLlze9W-91-TBlULMTb5S2yEvnlEd9RcSDZAPGrLgJ0Q8oTacwuzs8z2RQ1hXq)"
    R"(X8gXTSn1OJcWS4w2Ns64cpzCa3FLz5v_idcGsD-T8s2KL-Kzi6A1wmJXQBSrne7eFhsjFbFAbRX8Ob2H3g0VDak8qp577tS4T1m6)"
    R"(x5C-tg0TiLG7GGXW1XImJpwVSTUwI6EMzJUCkuiVPBy4K4OvOeaPggnoXQiIUD3qm2Zv-ijxVBkPQ"}]})";

inline constexpr char kLeaseKeyText[] =
    R"({"kty":"oct","alg":"A256CBC","k":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","kid":"lease-key"})";

inline constexpr char kLeasePayloadText[] = R"({"resource":"Desk é","ports":[443,1494],"nested":{"z":1,"a":2}})";

}  // namespace lease_test
