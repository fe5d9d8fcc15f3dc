import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/base.css';
import './main.css';
import { AppRoot } from './AppRoot';
import { wireAppData } from '../lib/appData';

// Subscribed before the first render, so Core reports sent while the page loaded still arrive.
wireAppData();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
