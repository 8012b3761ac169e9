// Documents made by make_documents.py with Python's cryptography package from the keys of TestKeys.h:
// signatures are RS256 over the compact serialisation of the signed member; the lease is AES-256-CBC
// under a key text wrapped with RSA-OAEP (SHA-1) for kRootKey.
#pragma once

namespace lease_test {

// The base case: signature was made by kRootKey and previousSignature by kOtherKey, so either key
// verifies it. The text is a single line of JSON, cut into raw strings that the compiler joins.
// The cuts fall inside names and base64 values, so a space or line break added at a seam would
// become part of the document. The order of the members in key counts as well.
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

// The same key with the two signature values exchanged: kRootKey's now stands in
// previousSignature. A verifier that stops after the first mismatch refuses this document, though
// it has to pass. Neither signature has an alg member, so the check must also do without one.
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

// Differs from kKeySignedByRoot in the signed part only by owningEntity, which is "Connector" in
// place of "Gateway". Both signature values are still the ones made for the old text, so neither
// fits. The document stays well formed, which puts the refusal on the signature and not on the
// parser.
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

// Carries kOtherKey's signature alone, under the kid "root" and with no previousSignature to fall
// back on. Checked with kRootKey it has to give kBadSignature: the kid is just a label, and naming
// the root does not make up for a value that the root key did not produce.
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

// A lease keeps its signature in another place than a key document: in an array named signatures,
// whose entry holds the base64url text under signature, where a key document has an object with a
// value member. Verify reaches this form with kind 1. The signature is kRootKey's, and kOtherKey
// is refused with kBadSignature.
inline constexpr char kLeaseSigned[] =
    R"({"document":{"manifest":{"leaseId":"L-1","validTo":"2030-01-01T00:00:00Z"},"payload":"x"},"signature)"
    R"(s":[{"signature":"Jx6EIiA3gSHIjZBQBumM-eKL4fVaSqyaj-zYPwgWpOi7T0H3Ar2pNn4BjSwpkJSVRPoXc5lX9dWbUzYp5Y)"
    R"(P201gfc4Wlq57hJDyG8aVEzeHf6LWB_3WbcATSM-urbWEL0I97e9C48Ld_DxTUNjAcuNVoAaNBUlJT3QrNz-yQta2W20ZNlaPx8U)"
    R"(Lac8C_XipJM-1ji5MQxrGoCHFNwU1XCoRI6dBhJvsX6-QxYaKEkO67TLD-80sa8b5dBQinfeB_jkt4CV3MnGc5Zd8UQl0m7nTS2U)"
    R"(_g_h8wWwbFGqYsGcE_geI5Z_h7nGRLtEepzsnGw8DNfD7mJWzpOLddTvKs4Q"}]})";

// Two signed layers in one text. The inner one, signingEntityPublicKey, is a whole key document
// with the same key and signature values as kKeySignedByRoot. The outer signature covers the
// result and verifies with kOtherKey, not with kRootKey. The é in text is not ASCII, so it has to
// be serialised to the same bytes that were signed, or the signature no longer fits.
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

// The certificate holds the same public key as kOtherKey. It is written in plain base64, so a
// modulus that starts oPCflZqfm_ZJ in the key documents starts oPCflZqfm/ZJ here. Inside the raw
// strings \n is a backslash and an n, and it turns into a line break when the JSON is parsed. One
// cut falls between those two characters: a piece ends in the backslash and the next begins with
// the n, so the pieces must stay adjacent and in order.
inline constexpr char kAuthInfoMatching[] =
    R"({"QvdCaCert":"-----BEGIN CERTIFICATE-----\nMIICkzCCAXugAwIBAgIBBzANBgkqhkiG9w0BAQsFADANMQswCQYDVQQDD)"
    R"(AJjYTAe\nFw0yNDAxMDEwMDAwMDBaFw0zMzEyMjkwMDAwMDBaMA0xCzAJBgNVBAMMAmNhMIIB\nIjANBgkqhkiG9w0BAQEFAAOCA)"
    R"(Q8AMIIBCgKCAQEAoPCflZqfm/ZJxcFOAzHxa9eB\nbfxfinOByR0pOqTpkTm9dcVQpRsVMcyAARA/LYz1Saq00dWRB4zDz7hNPkp)"
    R"(WIHl7\nIaAFc/H5k9itJ7uVuVVywNBbTtn+sy2KZkIsBNWP0yXnYhyyY90n23og09PSRnnq\nqizZgyPMFH9YOH/g6Jb2o4/7xVh)"
    R"(dW7qxAP3uvAv6b7cKisOAkgVJoEW1Q2a8nXL3\n6AElb2y+A0XXhWo9+Uz3IssqPjFPuihUIFgFdbI6gaQN8JveHn9djsLbcANpm)"
    R"(oWc\n2XNBqW8hhvyGbHhahNNZm4yBhD41UrYdn0J8PTGtqblYqA4bWHM4ZOxGyVcZwwID\nAQABMA0GCSqGSIb3DQEBCwUAA4IBA)"
    R"(QB+uD+gQlwCJ95znjnIbv/TKSvgVq1HtC66\nz0ZFw0VpdH3qdkHXDUbmwadsPRbl3LlYOUG3PCdU2BnyiIxkUua7JTgPL/YnZua)"
    R"(7\nnpswNWx86VMwKaC7C5eFq/0xSEf+hcr8b4HvVEYlrJWX2Td/8NxvpeHN7d1+/Ysf\n2/wa6K7nS6pnfQT9lSDLa95qIIE38fy)"
    R"(pJ5GdPrQpTUt8bBjWYpvOGYC2nkirq71f\nW+szGlikSBRu3+UNvyWyHZGTV8KOJ1PuKxjbqT7T6EdAP9DyGXBUjt28UygtjKLa\)"
    R"(nxvOkQmW4Ep+kGJBfp0xT7kGDgi3f4lGoo2DvVnx6hZbuhq+rnCEg\n-----END CERTIFICATE-----\n"})";

// The counterpart with a different public key. The base64 matches the certificate above up to the
// modulus, where qZUt stands in place of oPCf. Serial number, names and dates come before the key
// in a certificate, so they are equal in both, and a comparison has to look at the key itself to
// tell them apart.
inline constexpr char kAuthInfoOtherKey[] =
    R"({"QvdCaCert":"-----BEGIN CERTIFICATE-----\nMIICkzCCAXugAwIBAgIBBzANBgkqhkiG9w0BAQsFADANMQswCQYDVQQDD)"
    R"(AJjYTAe\nFw0yNDAxMDEwMDAwMDBaFw0zMzEyMjkwMDAwMDBaMA0xCzAJBgNVBAMMAmNhMIIB\nIjANBgkqhkiG9w0BAQEFAAOCA)"
    R"(Q8AMIIBCgKCAQEAqZUtTZxoO76Z/FBhyOX7BSOs\nZqKr7EO4T6VLnjGgtHYy+zXLehh8vsflxLZJyXV4xaJezmsiwVSbI4Vo/iU)"
    R"(8LymB\nojhESFtY+aOlg+0mOkfQLPYJC5kjHD1ukwpNZx3z7qAUcMWclP8NK0N7E+KmFpjB\nUCgUpVj5k3y983cDxRcWXJvqxDm)"
    R"(yIYXtV9zeksu+5Qu17Ck4tsq2shjYa9yuIf63\nrkQHOQCzIE0Lh+HtMTmnqgPsonQeqzjK+N2FE2Q/VN8+SfsbVwmXP9usrz0zj)"
    R"(8Nm\nqluaeF+W4tVR8Mr3ueVNCiz8K8SwHSrryF45Okngxb+qNjyT6V3fhxXYtXVXXQID\nAQABMA0GCSqGSIb3DQEBCwUAA4IBA)"
    R"(QAEmMZ7hUNqFG46/dBVcY+TB4IUSiW6Y9JF\nd8XZtNNw6zfR742ZzjZsh9mf/V2oUVoq54hoL0fKjcVaJOJi6YH2HAAmIt6iVzq)"
    R"(A\ntxPrMr34kRrN7BYc/+xjvQXKq37UGDv0FBEJvMpOZZtKiB85iJCWkfuutA+mNxGG\nVj2AYXbzkTdTvLVsd+W9NNSTBIfL3Ra)"
    R"(+LQyjo60HwIfd302Lvb47AQ8HhX74J84C\nIng0+LVPe51bSh+hLNs37F+p6llu/XNJNUpMTE0R1yskl4dO0tAGKFg4KKMIlUXI\)"
    R"(nXdD8eeNh48dQoyqOo7dUhqisDTBpiAAGV3cwau4gPTYw+VfhhDuN\n-----END CERTIFICATE-----\n"})";

// An encrypted lease with an empty signatures array, so there is no signature in it to verify.
// Reading it takes two steps: the RSA private key unwraps the entry in connectionLeaseKeys, and
// the AES key found there decrypts payload. The manifest lists b before a, an order that is lost
// if the document passes through a JSON type that sorts its members.
inline constexpr char kLease[] =
    R"({"document":{"manifest":{"leaseId":"L-7","b":1,"a":2},"compReferences":["c1"],"payload":"ZGVmZ2hpamt)"
    R"(sbW5vcHFyc1exvmsN4ej6Wv3jcVEbBY6B4Xqzgmf97gPzPJQKU0XXTyRWqBhblJwiSukWPxmZQki2BL8ccVNrpCN8Ju30-6ue6_o)"
    R"(pZvGaSZ1uzGFilqRb"},"signatures":[],"connectionLeaseKeys":[{"encryptedForEntity":"EndpointDevice","a)"
    R"(lg":"RSA-OAEP","kid":"root","key":"JZ-UlrMDGKcQQXIqFkSNrAWtLaJ0g300mHMrMgYXMWkklXX7nSLRknOs_uYBrEstI)"
    R"(fohLWfBs6tfxv6jAw1CDz9gCdS85C1sX1Rpfrtf_hbnWyniOH2dGlPVAqRaRkoyn_83QFtOUhJNH79aGRc0fw7jt3oda6psI1TgU)"
    R"(zKnEo6KWGpaXYc89Xq3XlCoMkaL-EUcGujI-GXiirH7k8JWikdfxWkShUu644DLBZHZdVwrF7iw0mhWqkbJ9InWhifrY_SmuQZYa)"
    R"(iJM1UpugxaDJLQ0gufmCa7Wwkmn8qpqFTkdqcq7cF2Kb1vWCTWiF3RAHMGMJNI9u-mNQOA3dwkxNQ"}]})";

// The k member has 43 base64url characters without padding, which is 32 bytes, the key size that
// A256CBC asks for. The whole text has 97 bytes and fits one RSA block: OAEP with SHA-1 under a
// 256-byte modulus takes up to 256 - 2 * 20 - 2 = 214.
inline constexpr char kLeaseKeyText[] =
    R"({"kty":"oct","alg":"A256CBC","k":"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA","kid":"lease-key"})";

// These 63 characters are 64 bytes in UTF-8, since é takes two, so a length counted in characters
// is one short. 64 bytes fill four AES blocks exactly, the case in which PKCS#7 padding adds a
// whole block. In nested, z stands before a, so this text is not in sorted order either.
inline constexpr char kLeasePayloadText[] = R"({"resource":"Desk é","ports":[443,1494],"nested":{"z":1,"a":2}})";

}  // namespace lease_test
