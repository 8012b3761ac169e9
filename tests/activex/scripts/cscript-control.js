// Run by the console script host: creates the control, sets and reads properties, hands it launch text, gives it
// a window of its own and connects and disconnects. The console host cannot pump or hear events, so each step
// prints what the control answered.
var qel = new ActiveXObject("Velmora.QELClient");
WScript.Echo("created " + (typeof qel));
qel.Address = "127.0.0.1";
qel.Title = "From the console";
qel.DesiredHRes = 800;
WScript.Echo("Address " + qel.Address);
WScript.Echo("Title " + qel.Title);
WScript.Echo("DesiredHRes " + qel.DesiredHRes);
qel.SendQelFileContent("[ApplicationServers]\r\nDesk=\r\n\r\n[Desk]\r\nAddress=127.0.0.1\r\n");
WScript.Echo("SendQelFileContent " + qel.GetLastError());
WScript.Echo("NewWindow " + qel.NewWindow(0, 0, 640, 480, 0));
qel.Connect();
WScript.Echo("Connect " + qel.GetLastError());
qel.Disconnect();
WScript.Echo("Disconnect " + qel.GetLastError());
WScript.Echo("done");
