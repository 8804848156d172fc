"""Vorenta robot-motion toolkit."""
