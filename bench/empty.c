/* A process that only returns: the start-up cost of any C program. */
int main(void) { return 0; }
