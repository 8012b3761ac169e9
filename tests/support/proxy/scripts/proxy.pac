function FindProxyForURL(url, host) {
    if (host == "direct.example") return "DIRECT";
    if (dnsDomainIs(host, ".corp.example")) return "PROXY corp1:8080; SOCKS socks1:1080; DIRECT ;; ";
    if (host == "v6.example") return "PROXY [2001:db8::1]:3128";
    return "HTTPS bad:443; PROXY proxy2:80";
}
