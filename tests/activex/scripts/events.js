// Loads the launch file of the first argument, then the text of the second load, and quits after the second
// launch-file event; the host prints the events in the order they come.
var qel = Host.CreateControl("Velmora.QELClient");
var heard = 0;

function OnQELFile() { next(); }
function OnQELFileFailed() { next(); }

function next() {
    heard++;
    if (heard == 1) {
        Host.Echo("then text");
        qel.SendQelFileContent("[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n");
    } else {
        Host.Echo("last error " + qel.GetLastError());
        Host.Quit(7);
    }
}

Host.Echo("arguments " + Host.ArgumentCount);
qel.LoadQelFile(Host.Argument(0));
