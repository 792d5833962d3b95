// A program file of this machine and little else: what the update tests check, save, date and
// copy when nothing runs it.

int main() { return 0; }
