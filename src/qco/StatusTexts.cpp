#include "qco/StatusTexts.h"

#include <algorithm>
#include <array>

namespace qco {
namespace {

// Each status text says what went wrong in words that a script's author can act on.
constexpr std::array kTexts = std::to_array<ResourceText>({
    {19000, "Ready to connect."},
    {19001, "Initializing the connection..."},
    {19002, "Connecting to the server..."},
    {19003, "Disconnected."},
    {19004, "Connected."},
    {19008, " version "},
    {19999, "The client object returned status %d, which has no description."},
    {20000, "The operation completed successfully."},
    {20001, "The operation failed."},
    {20002, "There is not enough memory to complete the operation."},
    {20004, "The operation timed out waiting for another thread to finish with the client object; try again."},
    {20005, "The client object library could not be initialized; check that the client is installed correctly."},
    {20010, "An argument is missing, zero or out of range."},
    {20011, "The client object has not been created, or lacks the part this operation needs."},
    {20012, "The state selector is not between 1 and 12."},
    {20013, "The link to the session engine is not ready; wait for the control to finish loading and try again."},
    {20015, "The property id is out of range; valid ids are 0 to 176."},
    {20016, "An output argument is missing."},
    {20019, "This property is hidden or read-only and cannot be used this way."},
    {20021, "The temporary folder could not be found."},
    {20022, "A file could not be created."},
    {20023, "A file could not be opened."},
    {20024, "A file could not be deleted."},
    {20025, "A file could not be written."},
    {20026, "A file could not be read."},
    {20028, "A file position could not be set."},
    {20029, "The system drive could not be found."},
    {20030, "A file could not be copied."},
    {20035,
     "The message was not shown: the control keeps its current message while it is active, and shows a custom "
     "message only while it is active."},
    {20036, "The message text is too long; it must be shorter than 256 characters."},
    {20037, "The requested text resource is missing."},
    {20038, "The state could not be changed because the client object is missing."},
    {20040, "This state is read-only and cannot be set."},
    {20041, "The buffer is too small for the result; supply a larger buffer."},
    {20042, "The folder is not known; check that the client is installed."},
    {20043, "The property could not be read; check its name or index."},
    {20044, "The property could not be stored; it may be read-only or its value too long."},
    {20046, "The properties could not be reset to their saved values."},
    {20048, "There is no property at that index."},
    {20049, "There is no property of that name, or it has no length limit."},
    {20050, "A registry key is missing."},
    {20051, "A registry value is missing."},
    {20052, "No timers are registered for this control."},
    {20053, "The timer is not registered."},
    {20054, "The timer could not be started: the control has no timer window."},
    {20056, "The requested entry is absent from the launch file."},
    {20059, "No notifications are pending."},
    {20062, "A session is already being launched; wait for it to connect or fail."},
    {20063, "The control window is not displayed; show the control before connecting."},
    {20064, "No launch file has been accepted; set QELFile or load a launch file first."},
    {20065, "A session is already connected; disconnect it first."},
    {20066, "No session is connected."},
    {20070, "The session engine could not launch the session, or the session ended before it connected."},
    {20073, "A module could not be loaded."},
    {20074, "A module could not be unloaded."},
    {20081, "The published application could not be started."},
    {20084, "A session was launched already or has ended; set Start to launch again."},
    {20085, "The control has not yet received its initial properties."},
    {20086, "A launch file is still being loaded; wait for it to arrive."},
    {20087, "The window size must be less than 65536 pixels."},
    {20088, "No session is being launched."},
    {20094, "The key is absent from the launch file."},
    {20096, "A call to the session engine failed."},
    {20097, "The session engine reported an error for the connected session; read the client error for details."},
    {20098, "The data are larger than the buffer."},
    {20099, "The server enumeration module failed; check the browser address settings."},
    {20124, "Scaling is not available while the client runs in pass-through mode."},
    {20125, "Scaling is not available while the application is sized automatically; turn AutoAppResize off."},
    {20129, "There is no such session."},
    {20133, "This operation is not allowed for a page in the Internet or Restricted security zone."},
    {20135, "There is no engine session for this control."},
    {20137, "Live monitoring of sessions is not allowed by policy."},
    {20138, "The link to the session engine could not be started; check that the client is installed."},
    {20139, "The link to the session engine did not stop cleanly."},
    {20141, "An argument has the wrong type or is too long for this property."},
    {22999, "The session engine reported error %d."},
    {23030, "The session engine reported an error without a description."},
    {23048, "The session engine could not be started from %s; check that the client is installed."},
});

constexpr bool InIdOrder() {
    for (std::size_t i = 1; i < kTexts.size(); ++i)
        if (kTexts[i - 1].id >= kTexts[i].id) return false;
    return true;
}
static_assert(InIdOrder());

}  // namespace

std::span<const ResourceText> ResourceTexts() { return kTexts; }

const char* FindResourceText(std::uint32_t id) {
    const auto* found = std::lower_bound(kTexts.begin(), kTexts.end(), id,
                                         [](const ResourceText& t, std::uint32_t key) { return t.id < key; });
    return found != kTexts.end() && found->id == id ? found->text : nullptr;
}

}  // namespace qco
