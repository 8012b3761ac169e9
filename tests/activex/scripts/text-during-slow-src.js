// A page whose launch file comes slowly (its "SRC", the first argument): meanwhile its script hands the control a
// launch file as text, which wins. What still comes of the SRC is dropped, and the control lets go of it cleanly
// when the page goes away.
var text = "[ApplicationServers]\r\nScript=\r\n\r\n[Script]\r\nAddress=127.0.0.2\r\n";
var control = Host.CreateControl("Velmora.QELClient", Host.Argument(0));
// The SRC starts once the page's load has returned and the host pumps; its first half comes at once, the rest later.
Host.Wait(500);
control.SendQelFileContent(text);
Host.Echo("text given");
// Longer than the SRC takes to come.
Host.Wait(Number(Host.Argument(1)));
Host.CloseControls();
Host.Quit(0);
