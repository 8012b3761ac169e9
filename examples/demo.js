// The example script: loads a launch file, connects to the session engine, sends a line on a virtual channel
// and reads back what the engine echoes, then disconnects. qelhost runs it, prints each event as it comes and
// calls the function of the event's name below. The control sits in the host's container window, which gives it
// the window that a connection needs.
//
//   qelhost demo.js LAUNCH-FILE
var qel = Host.CreateControl("Velmora.QELClient");
var channel = "DEMO";
var line = "hello from the example script";

// Ends the run with the control's own text for what went wrong.
function fail(what, code) {
    if (code === undefined) code = qel.GetLastError();
    Host.Echo(what + ": " + qel.GetErrorMessage(code) + " (code " + code + ")");
    Host.Quit(1);
}

function check(what, code) {
    if (code != 0) fail(what, code);
    return code == 0;
}

function OnQELFile() {
    Host.Echo("launch file loaded from " + qel.GetPropValue("SRC"));
    if (!check("CreateChannels", qel.CreateChannels(channel))) return;
    qel.Connect();
    if (qel.GetLastError() != 0) fail("Connect");
}

function OnQELFileFailed() { fail("the launch file could not be loaded"); }

function OnConnect() {
    Host.Echo("connected; sending \"" + line + "\" on channel " + channel);
    // A text goes as data type 0; its size counts the bytes of its UTF-16 characters.
    check("SendChannelData", qel.SendChannelData(channel, line, line.length * 2, 0));
}

function OnConnectFailed() { fail("the connection failed"); }

function OnChannelDataReceived(name) {
    Host.Echo("channel " + name + " received \"" + qel.GetChannelData(name, 0) + "\"");
    qel.Disconnect();
}

function OnDisconnect() {
    Host.Echo("disconnected");
    Host.Quit(0);
}

function OnDisconnectFailed() { fail("the disconnection failed"); }

qel.LoadQelFile(Host.Argument(0));
