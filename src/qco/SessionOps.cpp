#include "qco/SessionOps.h"

// PENDING: the session operations come with the launch code; until then the engine is never reached.
QcoStatus QcoStartLaunch(QcoInstance) { return QcoCode::kEngineNotReady; }
QcoStatus QcoEndLaunch(QcoInstance, std::uint32_t) { return QcoCode::kNotLaunching; }
QcoStatus QcoDropLaunch(QcoInstance) { return QcoCode::kNotLaunching; }
QcoStatus QcoGetSessionDesktopInfo(QcoInstance, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return QcoCode::kNotConnected;
}
QcoStatus QcoResizeSessionApp(QcoInstance, std::uint32_t, std::uint32_t) { return QcoCode::kEngineNotReady; }
QcoStatus QcoScaleDisableIfAllowed(QcoInstance) { return QcoCode::kEngineNotReady; }
QcoStatus QcoScaleToFitIfAllowed(QcoInstance) { return QcoCode::kEngineNotReady; }
