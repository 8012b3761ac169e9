// Creates a control, hands it a launch file and, in the control's own OnQELFile, lets go of it as a page that
// navigates away does; then the next one, for as many rounds as the first argument says.
var rounds = Number(Host.Argument(0));
var done = 0;
var text = "[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n";

function start() { Host.CreateControl("Velmora.QELClient").SendQelFileContent(text); }

function OnQELFile() {
    Host.CloseControls();
    done++;
    if (done == rounds) {
        Host.Echo("rounds " + done);
        Host.Quit(0);
    } else {
        start();
    }
}

start();
