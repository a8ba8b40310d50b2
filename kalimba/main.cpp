// kalimba: rewraps the audio of an IMC/IMU music file as a RIFF/WAVE file.
int main()
{
    return 0;
}
