// The session operations behind the control's connect, disconnect and scaling methods.
#pragma once

#include <cstdint>

#include "qco/QcoRecords.h"
#include "runtime/Status.h"

QcoStatus QcoStartLaunch(QcoInstance instance);
QcoStatus QcoEndLaunch(QcoInstance instance, std::uint32_t flag);
QcoStatus QcoDropLaunch(QcoInstance instance);
QcoStatus QcoGetSessionDesktopInfo(QcoInstance instance, std::uint32_t* width, std::uint32_t* height,
                                   std::uint32_t* colorDepth);
QcoStatus QcoResizeSessionApp(QcoInstance instance, std::uint32_t width, std::uint32_t height);
QcoStatus QcoScaleDisableIfAllowed(QcoInstance instance);
QcoStatus QcoScaleToFitIfAllowed(QcoInstance instance);
