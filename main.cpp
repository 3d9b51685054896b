// The editor's web server: serves the page, the editor's files, and stores and serves uploaded images.
int main() { return 0; }
