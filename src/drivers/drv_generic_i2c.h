// I2C access for display drivers: opens an i2c-dev bus, selects and probes the
// port expander, turns "Wire.<signal>" settings into expander bit masks and
// writes bytes to it with SMBus transfers.
#pragma once

int drv_generic_i2c_open(const char *section, const char *driver);
int drv_generic_i2c_close();
/// The error that lost the bus or the expander (nothing is sent from then on), 0 while it answers.
int drv_generic_i2c_lost();
/// Opens the same bus again after it was lost, selects and probes the slave, quietly; 0, or -1 with errno.
int drv_generic_i2c_reopen();
/// Expander bit a signal is wired to, 0 for GND, 255 for a bad setting (logged).
unsigned char drv_generic_i2c_wire(const char *signal, const char *deflt);
/// One byte-data write with the byte as both command and data.
void drv_generic_i2c_data(const unsigned char data);
/// One SMBus send-byte: the byte alone appears once on the outputs.
void drv_generic_i2c_byte(const unsigned char data);
/// One plain I2C write of len bytes to the selected slave (start, address, bytes, stop); 0 or -1
/// (nothing is sent once the slave is lost).
int drv_generic_i2c_write(const unsigned char *data, const int len);
/// One block-data write: command, count (at most 32), bytes.
void drv_generic_i2c_command(const unsigned char command, const unsigned char *data, const unsigned char length);
