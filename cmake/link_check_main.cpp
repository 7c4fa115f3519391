// The program of a link check (CORVANE_LINK_CHECK): it calls nothing; the library
// around it is linked whole.
int main() { return 0; }
