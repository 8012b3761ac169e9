// Run by the console script host: a script without a container connects through a connection lease, waits until
// the session is connected, and disconnects. The console host cannot pump, so the script asks until the answer
// changes, for at most a minute.
function WaitFor(connected) {
    var end = new Date().getTime() + 60000;
    while (qel.IsConnected() != connected) {
        if (new Date().getTime() > end) return false;
    }
    return true;
}

var qel = new ActiveXObject("Velmora.QELClient");
qel.LaunchLease('{"Address":"127.0.0.1","Title":"From the console"}');
WScript.Echo("LaunchLease " + qel.GetLastError());
WScript.Echo("connected " + WaitFor(true));
qel.Disconnect();
WScript.Echo("Disconnect " + qel.GetLastError());
WScript.Echo("disconnected " + WaitFor(false));
WScript.Echo("done");
