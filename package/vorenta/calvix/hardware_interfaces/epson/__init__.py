"""Epson robot controller client."""
