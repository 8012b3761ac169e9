function FindProxyForURL(url, host) {
    return "PROXY other:1";
}
