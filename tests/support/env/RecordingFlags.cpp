// A feature-flag library: every flag is on except the DNS-caching flag, which it answers off, so that a test
// sees the library's answer rather than the client's default. FLAGS_WITHOUT names a flag this build leaves out.
#include <cstdint>
#include <cwchar>

#define FLAG_ON(name) \
    extern "C" __declspec(dllexport) std::int32_t name() { return 1; }

FLAG_ON(isFeatureEnabled)
FLAG_ON(getFeatureFlagDwordValue)
FLAG_ON(isQelFileInMemoryEnabled)
FLAG_ON(isNewLaunchExpEnabled)
FLAG_ON(isPerformanceInstrumentationEnabled)
FLAG_ON(isGuardvaleAntiDllInjectionEnabled)
FLAG_ON(isGuardvaleHealthCheckerEnabled)
FLAG_ON(isGuardvaleEventsToMonvelleEnabled)
FLAG_ON(isPanovexPowerSavingEnabled)
FLAG_ON(isNewLaunchExperienceForXTEnabled)
FLAG_ON(isUnifiedAuthenticationEnabled)
FLAG_ON(isAADSSOEnabled)
FLAG_ON(isAuthenticatedORSKSupportEnabled)
FLAG_ON(isAuthenticatedORSKSupportForOnPremPostAuthEnabled)
FLAG_ON(isGuardvaleClipboardContainerEnabled)
FLAG_ON(isLocalGuardvaleEnabled)
FLAG_ON(isMultiStoreORSKSupportEnabled)
FLAG_ON(isSingleStoreHybridORSKSupportEnabled)
FLAG_ON(isOrskHybridForBeEnabled)
FLAG_ON(isVisuallyReadyNotificationsEnabled)
FLAG_ON(isSimplifyBeaconLogicEnabled)
FLAG_ON(isPqxToKelvorIpcEnabled)
FLAG_ON(isPqxToKelvorCloudStoreEnabled)
FLAG_ON(isCommonOrskLibraryFlowEnabled)
FLAG_ON(isConnectionStrengthIndicatorEnabled)
FLAG_ON(isOfflineAvailabilityIndicatorEnabled)
FLAG_ON(isAutoUpdateV2Enabled)
FLAG_ON(isDSAuthResiliencyEnabled)
FLAG_ON(isSentryForKernelCrashEnabled)
FLAG_ON(isSentryForClientEnabled)
FLAG_ON(isUdtRetryThreadEnabled)
FLAG_ON(isAudioPLCEnabled)
FLAG_ON(isResetSSLContextOnLogonEnabled)
FLAG_ON(isPrinterMonitoringForClientEnabled)
FLAG_ON(isAotLogCollectionEnabled)
FLAG_ON(isWebLogOffSupportEnabled)
FLAG_ON(isUsbRestartDeviceV2Enabled)
FLAG_ON(isNewEndPointSettingsUIEnabled)
FLAG_ON(isZntDirectIntelligentRoutingEnabled)
FLAG_ON(IsFeatureFlagEnabled)
FLAG_ON(GetFeatureFlagDword)
FLAG_ON(GetFeatureFlagString)
#if !defined(FLAGS_WITHOUT_SETTINGS_UI)
FLAG_ON(isNewSettingsUIEnabled)
#endif
#if !defined(FLAGS_WITHOUT_KORBESH)
FLAG_ON(isKorbeshV2Enabled)
#endif

extern "C" __declspec(dllexport) std::int32_t isGatewayDNSCachingEnabled() { return 0; }

extern "C" __declspec(dllexport) std::int32_t
    getFeatureFlagStringValue(const wchar_t* name, wchar_t* buffer, std::uint32_t size) {
    std::swprintf(buffer, size, L"value of %ls", name);
    return 7;
}
