// Entry point (placeholder until the process shell lands).
int main()
{
    return 0;
}
